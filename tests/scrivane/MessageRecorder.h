// A receiver without a window that records a run's messages, for tests of
// the threads that post them.
#pragma once

#include "run/DataThread.h"
#include "run/LogMessages.h"

#include "platform/messages.h"
#include "platform/sysutils.h"

#include <algorithm>
#include <string>
#include <vector>

class TMessageRecorder : public TMessageWindow {
public:
    struct Entry {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        std::string text; // WM_LOGTEXT
    };

    TMessageRecorder() {
        SetMessageHandler(WM_LOGTEXT, [this](TMessage& message) {
            auto* text = reinterpret_cast<char*>(message.LParam);
            entries.push_back({WM_LOGTEXT, 0, 0, text});
            rtl::StrDispose(text);
        });
        for (const UINT number : {WM_LOGHALT, WM_LOGFAILED, WM_RUNENDED}) {
            SetMessageHandler(number, [this](TMessage& message) {
                entries.push_back({message.Msg, message.WParam, message.LParam, {}});
            });
        }
    }

    // Handles everything posted so far.
    void Drain() { DeliverPosted(); }

    // The status lines, but the note that the acquisition thread runs
    // without raised priority, which depends on the user's rights.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Entry& entry : entries) {
            if (entry.message == WM_LOGTEXT && !entry.text.starts_with(NoRaisedPriorityText)) {
                texts.push_back(entry.text);
            }
        }
        return texts;
    }
    std::size_t Count(UINT message) const {
        return static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(),
                          [message](const Entry& entry) { return entry.message == message; }));
    }

    std::vector<Entry> entries;
};
