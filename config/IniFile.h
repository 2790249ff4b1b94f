#pragma once
// Reader of INI-format files (MIRANTEX.INI, MIRANHLP.INI, Remote.ini) with the
// rules of the classic Windows profile calls:
//  - the file is read as Latin-1 bytes; a UTF-8 byte order mark at the start is
//    skipped; lines end with LF, CR LF or a lone CR;
//  - a section starts with a line "[name]" (anything after the ']' is ignored);
//    section and key names are compared without regard to letter case, after
//    removing surrounding blanks;
//  - a key line is "key=value" (split at the first '='); blanks around the key
//    and the value are removed, and a value enclosed in a matching pair of double
//    or single quotes loses them; there are no comments after a value;
//  - the first matching section and, within it, the first matching key win (a
//    later section of the same name is never searched);
//  - lines beginning with ';' are comments; lines without '=' and key lines
//    before the first section are ignored;
//  - a string value is cut to 255 characters (callers may ask for fewer);
//  - the integer read: a missing key, or a key with an empty value, gives the
//    default; otherwise leading blanks are skipped, an optional sign and the
//    leading decimal digits are taken ("0x" followed by hex digits is read as
//    hex), and text that does not begin with a number gives 0 ("12abc" gives 12,
//    "abc" gives 0). Values far outside 32 bits are returned saturated beyond
//    that range, so callers can reject them as not fitting their type.
#include <QList>
#include <QPair>
#include <QString>

class IniFile {
public:
    IniFile() = default;
    explicit IniFile(const QString& path) { load(path); }
    bool load(const QString& path);
    static IniFile fromText(const QByteArray& text);
    bool exists() const { return exists_; }
    const QString& path() const { return path_; }

    // True, with the value, when the key is present in the section.
    bool find(const QString& section, const QString& key, QString* value) const;
    // The value of the key, or def when missing, cut to maxLen characters.
    QString string(const QString& section, const QString& key, const QString& def, int maxLen = 255) const;
    // The integer read (see the rules above).
    qint64 integer(const QString& section, const QString& key, qint64 def) const;
    static qint64 parseInteger(const QString& text);

private:
    struct Section {
        QString name;
        QList<QPair<QString, QString>> keys;
    };
    void parse(const QByteArray& data);
    QList<Section> sections_;
    bool exists_ = false;
    QString path_;
};

// Sets key=value in a section of an INI file, keeping every other line (the
// key, or the section, is added when missing); the file is replaced whole.
// The program never writes its settings file: the simulator's peer and the
// tests point a program directory at an instrument with it.
bool IniSetKey(const QString& path, const QString& section, const QString& key, const QString& value, QString& error);
