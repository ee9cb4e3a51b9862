#pragma once

#include "platform/core/Dialogs.h"
#include "platform/core/Shell.h"

#include <QStringList>

// Message boxes that record what they would show, "message: <text>" or "error: <text>", and
// return at once as if OK had been pressed. Installed for the recorder's lifetime.
class RecordingBoxes final : public MessageBoxes {
public:
    RecordingBoxes() : m_scope(*this) {}

    void ShowMessage(const QString&, const QString& text) override
    {
        shown << QStringLiteral("message: ") + text;
    }
    void ShowErrorBox(const QString&, const QString& text) override
    {
        shown << QStringLiteral("error: ") + text;
    }

    // What was shown since the last call, and forget it.
    QStringList Take() { return std::exchange(shown, {}); }

    QStringList shown;

private:
    ScopedMessageBoxes m_scope;
};

// A browser that records the addresses it is asked to open. One made with starts false records
// them too, and reports that it could not be started.
class RecordingBrowser {
public:
    explicit RecordingBrowser(bool starts = true)
        : m_scope([this, starts](const QUrl& url) {
              opened << url.toString();
              return starts;
          })
    {
    }
    QStringList opened;

private:
    ScopedWebOpener m_scope;
};
