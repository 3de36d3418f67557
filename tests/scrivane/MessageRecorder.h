// A receiver without a window that records a run's messages, for tests of
// the run and the threads that post them.
#pragma once

#include "DataThread.h"
#include "LogMessages.h"

#include "platform/messages.h"
#include "platform/sysutils.h"

#include <string>
#include <vector>

class TMessageRecorder : public TMessageWindow {
public:
    struct Entry {
        UINT message;
        LPARAM depth;     // WM_LOGDEPTH
        std::string text; // WM_LOGTEXT
    };

    TMessageRecorder() {
        SetMessageHandler(WM_LOGDEPTH, [this](TMessage& message) {
            entries.push_back({WM_LOGDEPTH, message.LParam, {}});
        });
        SetMessageHandler(WM_LOGTEXT, [this](TMessage& message) {
            auto* text = reinterpret_cast<char*>(message.LParam);
            entries.push_back({WM_LOGTEXT, 0, text});
            rtl::StrDispose(text);
        });
    }

    // Handles everything posted so far.
    void Drain() { DeliverPosted(); }

    std::vector<LPARAM> Depths() const {
        std::vector<LPARAM> depths;
        for (const Entry& entry : entries) {
            if (entry.message == WM_LOGDEPTH) {
                depths.push_back(entry.depth);
            }
        }
        return depths;
    }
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

    std::vector<Entry> entries;
};
