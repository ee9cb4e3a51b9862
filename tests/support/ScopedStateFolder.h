#pragma once

#include "tests/support/ScopedEnvironment.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

// Points XDG_STATE_HOME at a new empty folder for its lifetime, so that a test reads the
// publication log of its own publications only. The previous value comes back afterwards.
class ScopedStateFolder {
public:
    ScopedStateFolder() : m_variable({{"XDG_STATE_HOME", QFile::encodeName(m_dir.path())}}) {}

    QString Path() const { return m_dir.path(); }
    // Where the log lands under this folder.
    QString Log() const { return m_dir.path() + QStringLiteral("/quellar/publicacoes.tsv"); }

private:
    QTemporaryDir m_dir;
    ScopedEnvironment m_variable;
};
