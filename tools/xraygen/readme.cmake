# Copies the data README beside the generated files, naming the xraylib version used.
file(READ ${IN} _text)
string(PREPEND _text "<!-- Generated with xraylib ${XRL_VERSION}. -->\n")
file(WRITE ${OUT} "${_text}")
