#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// Points XDG_STATE_HOME at a new empty folder for its lifetime, so that a test reads the
// publication log of its own publications only. The previous value comes back afterwards.
class ScopedStateFolder {
public:
    ScopedStateFolder() : m_saved(qgetenv("XDG_STATE_HOME")), m_wasSet(qEnvironmentVariableIsSet("XDG_STATE_HOME"))
    {
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path()));
    }
    ~ScopedStateFolder()
    {
        if (m_wasSet)
            qputenv("XDG_STATE_HOME", m_saved);
        else
            qunsetenv("XDG_STATE_HOME");
    }
    ScopedStateFolder(const ScopedStateFolder&) = delete;
    ScopedStateFolder& operator=(const ScopedStateFolder&) = delete;

    QString Path() const { return m_dir.path(); }
    // Where the log lands under this folder.
    QString Log() const { return m_dir.path() + QStringLiteral("/quellar/publicacoes.tsv"); }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_wasSet;
};
