#pragma once
// Helpers shared by the tests: a fresh context, a temporary program directory.
#include "shell/Context.h"

#include <QTemporaryDir>
#include <memory>

// A context with a scripted message interface, a virtual clock and its own
// temporary program directory (paths.programDir, paths.errorFile set).
struct TestBench {
    TestBench();
    std::unique_ptr<Context> ctx;
    QTemporaryDir dir;
    Context& c() { return *ctx; }
    ScriptedUi& ui() { return *ctx->scriptedUi(); }
    VirtualClock& clock() { return *ctx->virtualClock(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    void write(const QString& name, const QByteArray& content) const;
    QByteArray read(const QString& name) const;
    QString logText();  // flushes the pending log and returns the view's text
};

// A small instrument: the given numbers of fixed and tunable spectrometers and
// stage motors, with plausible limits, crystals and elements (no files read).
void FillSmallModel(Context& c, int fixed = 0, int tunable = 2, int stage = 4);

// Fills dir with what a program directory needs to start: the shipped default
// configuration and the data files the build generates (as the run command's
// prepare-program-dir does). Files already there are kept.
void CopyProgramFiles(const QString& dir);
// Sets key=value in section of an INI file, adding the key (or the section) when missing.
void SetIniKey(const QString& iniPath, const QString& section, const QString& key, const QString& value);

// While it lives, no file of the process can grow past `bytes` (the file-size
// limit, RLIMIT_FSIZE): a write beyond it fails with EFBIG instead of raising
// SIGXFSZ, as a write to a full disk fails. Restores the limit and the signal's
// action when it ends.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
    unsigned long long oldSoft_ = 0;
    void (*oldHandler_)(int) = nullptr;
};
