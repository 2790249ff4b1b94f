#pragma once
// Reader of INI-format files (MIRANTEX.INI, MIRANHLP.INI, Remote.ini) with the
// rules of the classic Windows profile calls:
//  - a section starts with a line "[name]"; section and key names are compared
//    without regard to letter case, after removing surrounding blanks;
//  - a key line is "key=value"; blanks around the key and the value are removed,
//    and a value enclosed in a matching pair of double or single quotes loses them;
//  - the first matching section and, within it, the first matching key win;
//  - lines beginning with ';' are comments; lines without '=' are ignored;
//  - a string value is cut to 255 characters;
//  - the integer read takes an optional sign and the leading decimal digits
//    ("0x" followed by hex digits is read as hex); text that does not begin with
//    a number gives 0; a missing key gives the default.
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

    // Value of the key, or nullptr-like (found = false) when missing.
    bool find(const QString& section, const QString& key, QString* value) const;
    QString string(const QString& section, const QString& key, const QString& def, int maxLen = 255) const;
    // The integer read; *overflow (when given) tells whether the number did not fit in 32 bits.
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
