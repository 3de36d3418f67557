#include "ActiveWindow.h"
#include "platform/callqueue.h"
#include "platform/forms.h"
#include "platform/sysutils.h"
#include "run_thread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT WM_TEST = 0x0400;
constexpr UINT WM_OWNED = 0x0401;

class TTestForm : public TForm {
public:
    TTestForm() {
        SetMessageHandler(WM_TEST, [this](TMessage& message) {
            received.push_back(message.LParam);
            message.Result = 0;
        });
        auto* layout = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        memo = new QPlainTextEdit(this);
        go = new QPushButton("&Go", this);
        stop = new QPushButton("&Stop", this);
        for (QWidget* widget : std::initializer_list<QWidget*>{edit, memo, go, stop}) {
            layout->addWidget(widget);
        }
        SetDefaultButton(go);
        SetCancelButton(stop);
        connect(go, &QPushButton::clicked, [this] { ++goClicks; });
        connect(stop, &QPushButton::clicked, [this] { ++stopClicks; });
    }
    void MakeDefault(QPushButton* button) { SetDefaultButton(button); }
    std::vector<LPARAM> received;
    QLineEdit* edit;
    QPlainTextEdit* memo;
    QPushButton* go;
    QPushButton* stop;
    int goClicks = 0;
    int stopClicks = 0;
};

TEST(Messages, ArriveInPostingOrderFromSeveralThreads) {
    TTestForm form;
    const HWND handle = form.Handle();
    constexpr int PerThread = 2000;
    {
        ScopedThread a([handle] {
            for (int n = 0; n < PerThread; ++n) {
                PostMessageW(handle, WM_TEST, 0, n);
            }
        });
        ScopedThread b([handle] {
            for (int n = 0; n < PerThread; ++n) {
                PostMessageW(handle, WM_TEST, 0, 100000 + n);
            }
        });
    }
    form.DeliverPostedMessages();
    ASSERT_EQ(form.received.size(), 2u * PerThread);
    LPARAM lastA = -1;
    LPARAM lastB = 99999;
    for (LPARAM value : form.received) {
        LPARAM& last = value >= 100000 ? lastB : lastA;
        EXPECT_EQ(value, last + 1);
        last = value;
    }
}

// Calls posted from other threads run on the queue's thread, each thread's
// in its order, with what they carry as it was made (the thread sanitizer
// build checks the handover).
TEST(CallQueue, CallsFromSeveralThreadsRunOnItsThreadInOrder) {
    TCallQueue queue;
    const std::thread::id own = std::this_thread::get_id();
    std::vector<int> ran;
    bool elsewhere = false;
    constexpr int PerThread = 2000;
    {
        const auto poster = [&](int first) {
            return [&, first] {
                for (int n = 0; n < PerThread; ++n) {
                    auto carried = std::make_unique<int>(first + n);
                    queue.Post([&, value = *carried] {
                        elsewhere = elsewhere || std::this_thread::get_id() != own;
                        ran.push_back(value);
                    });
                }
            };
        };
        ScopedThread a(poster(0));
        ScopedThread b(poster(100000));
    }
    QCoreApplication::sendPostedEvents(&queue);
    EXPECT_FALSE(elsewhere);
    ASSERT_EQ(ran.size(), 2u * PerThread);
    int lastA = -1;
    int lastB = 99999;
    for (const int value : ran) {
        int& last = value >= 100000 ? lastB : lastA;
        EXPECT_EQ(value, last + 1);
        last = value;
    }
}

TEST(Messages, PostToAGoneWindowFailsAndTheSenderKeepsOwnership) {
    HWND handle = 0;
    {
        TTestForm form;
        handle = form.Handle();
    }
    EXPECT_FALSE(PostMessageW(handle, WM_TEST, 0, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
#ifndef _WIN32
    // (Windows takes the all-ones handle as every top-level window: the
    // programs never post to it.)
    EXPECT_FALSE(PostMessageW(NoWindow, WM_TEST, 0, 1));
#endif
}

TEST(Messages, UndeliveredOwnedStringsAreDisposed) {
    static int disposed = 0;
    SetMessageDisposer(WM_OWNED, [](WPARAM, LPARAM text) {
        rtl::StrDispose(reinterpret_cast<char*>(text));
        ++disposed;
    });
    {
        TTestForm form; // has no handler for WM_OWNED and never runs its queue
        PostMessageW(form.Handle(), WM_OWNED, 0, reinterpret_cast<LPARAM>(rtl::StrNew("a")));
        PostMessageW(form.Handle(), WM_OWNED, 0, reinterpret_cast<LPARAM>(rtl::StrNew("b")));
    }
    EXPECT_EQ(disposed, 2); // and the leak checker finds nothing
}

#ifdef _WIN32
// On Windows the handles are the system's: a window's own native handle, and
// for a receiver without a window a message-only window. A message from a
// thread goes through the system's queue and arrives from the event loop; an
// owned string still queued when its receiver goes is disposed of.
TEST(Messages, HandlesAreTheSystemsAndMessagesComeThroughItsQueue) {
    static int disposed = 0;
    SetMessageDisposer(WM_OWNED, [](WPARAM, LPARAM text) {
        rtl::StrDispose(reinterpret_cast<char*>(text));
        ++disposed;
    });
    TTestForm form;
    EXPECT_EQ(form.Handle(), reinterpret_cast<HWND>(form.winId()));
    std::vector<LPARAM> received;
    {
        TMessageWindow receiver;
        receiver.SetMessageHandler(
            WM_TEST, [&received](TMessage& message) { received.push_back(message.LParam); });
        EXPECT_TRUE(IsWindow(receiver.Handle()));
        EXPECT_FALSE(IsWindowVisible(receiver.Handle()));
        {
            ScopedThread poster([form = form.Handle(), other = receiver.Handle()] {
                PostMessageW(form, WM_TEST, 0, 7);
                PostMessageW(other, WM_TEST, 0, 9);
                PostMessageW(other, WM_OWNED, 0, reinterpret_cast<LPARAM>(rtl::StrNew("c")));
            });
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form.received.empty() && !received.empty(); }));
        EXPECT_EQ(form.received, std::vector<LPARAM>{7});
        EXPECT_EQ(received, std::vector<LPARAM>{9});
        PostMessageW(receiver.Handle(), WM_OWNED, 0, reinterpret_cast<LPARAM>(rtl::StrNew("d")));
    }
    EXPECT_EQ(disposed, 2) << "one without a handler, one still queued";
}
#endif

TEST(Keys, EnterClicksDefaultAndEscClicksCancelWhileEnabled) {
    TTestForm form;
    form.show();
    form.edit->setFocus();
    QTest::keyClick(form.edit, Qt::Key_Return);
    EXPECT_EQ(form.goClicks, 1);
    QTest::keyClick(form.edit, Qt::Key_Escape);
    EXPECT_EQ(form.stopClicks, 1);

    form.go->setEnabled(false);
    form.stop->setEnabled(false);
    QTest::keyClick(form.edit, Qt::Key_Return);
    QTest::keyClick(form.edit, Qt::Key_Escape);
    EXPECT_EQ(form.goClicks, 1);
    EXPECT_EQ(form.stopClicks, 1);

    // The memo takes Enter itself.
    form.go->setEnabled(true);
    form.memo->setFocus();
    QTest::keyClick(form.memo, Qt::Key_Return);
    EXPECT_EQ(form.goClicks, 1);

    // A focused button is clicked by Enter instead of the default one.
    form.stop->setEnabled(true);
    form.stop->setFocus();
    QTest::keyClick(form.stop, Qt::Key_Return);
    EXPECT_EQ(form.stopClicks, 2);
    EXPECT_EQ(form.goClicks, 1);

    // The focused default button is clicked once.
    form.go->setFocus();
    QTest::keyClick(form.go, Qt::Key_Return);
    EXPECT_EQ(form.goClicks, 2);
    EXPECT_EQ(form.stopClicks, 2);
}

TEST(Keys, TheDefaultButtonIsDrawnWithTheDefaultFrame) {
    TTestForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(form.go->isDefault());
    EXPECT_FALSE(form.stop->isDefault());
    // A style may draw the frame in the active window only: each picture is
    // taken with this window just made active.
    const auto drawnActive = [&form](QWidget* widget) {
        MakeActiveWindow(&form);
        return widget->grab().toImage();
    };
    const QImage asDefault = drawnActive(form.go);

    // Moving the default role takes the frame along (a style may fade from
    // the old look to the new one).
    form.MakeDefault(form.stop);
    EXPECT_FALSE(form.go->isDefault());
    EXPECT_TRUE(form.stop->isDefault());
    EXPECT_TRUE(QTest::qWaitFor([&] { return drawnActive(form.go) != asDefault; }))
        << "drawn the same with and without the role";
    QTest::keyClick(form.edit, Qt::Key_Return);
    EXPECT_EQ(form.stopClicks, 1);
    EXPECT_EQ(form.goClicks, 0);

    form.MakeDefault(nullptr);
    EXPECT_FALSE(form.stop->isDefault());
    QTest::keyClick(form.edit, Qt::Key_Return);
    EXPECT_EQ(form.stopClicks, 1);
}

TEST(Exceptions, GuardedHandlerShowsTheMessage) {
    std::vector<std::string> shown;
    auto previous = Application::SetExceptionPresenter(
        [&](const std::string& message) { shown.push_back(message); });
    Application::Guarded([] { throw rtl::EConvertError("'x' is not a valid integer value"); });
    Application::Guarded([] {});
    Application::SetExceptionPresenter(previous);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "'x' is not a valid integer value");
}

// What reaches the program through Qt (a click, a posted message: on
// Windows from Qt's DLLs and the system's message queue) and throws is
// caught in the program and shown; the window stays and goes on working.
class TThrowingForm : public TTestForm {
public:
    static constexpr UINT WM_THROW = 0x0402;
    TThrowingForm() {
        bad = new QPushButton("&Bad", this);
        layout()->addWidget(bad);
        OnClick(bad, this, &TThrowingForm::BadClick);
        SetMessageHandler(WM_THROW, [](TMessage& message) {
            throw rtl::EConvertError("message " + std::to_string(message.LParam));
        });
    }
    void BadClick(QObject*) {
        ++badClicks;
        throw rtl::EConvertError("'abc' is not a valid integer value");
    }
    QPushButton* bad;
    int badClicks = 0;
};

TEST(Exceptions, ThrownFromHandlersThatQtCallsAreShownAndTheWindowStays) {
    std::vector<std::string> shown;
    auto previous = Application::SetExceptionPresenter(
        [&](const std::string& message) { shown.push_back(message); });
    {
        TThrowingForm form;
        form.show();
        QTest::mouseClick(form.bad, Qt::LeftButton);
        PostMessageW(form.Handle(), TThrowingForm::WM_THROW, 0, 7);
        form.DeliverPostedMessages();
        QTest::mouseClick(form.bad, Qt::LeftButton);
        QTest::mouseClick(form.go, Qt::LeftButton);
        EXPECT_EQ(form.badClicks, 2);
        EXPECT_EQ(form.goClicks, 1);
        EXPECT_TRUE(form.isVisible());
    }
    Application::SetExceptionPresenter(previous);
    EXPECT_EQ(shown, (std::vector<std::string>{"'abc' is not a valid integer value", "message 7",
                                               "'abc' is not a valid integer value"}));
}

// The other way: an exception thrown inside Qt's library (its own run-time
// on Windows) is caught by the program.
TEST(Exceptions, ThrownInsideQtAreCaughtByTheProgram) {
    bool caught = false;
    try {
        qBadAlloc();
    } catch (const std::bad_alloc&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
}

// Where the asked-for fonts are missing (as on Linux and under wine) the
// windows get like ones, never the system's default face.
TEST(Fonts, MissingFontsFallToLikeOnes) {
    const QFontInfo dialog(Application::DialogFont(11));
    EXPECT_TRUE(
        (QStringList{"MS Sans Serif", "Microsoft Sans Serif", "Tahoma", "DejaVu Sans"}.contains(
            dialog.family())))
        << dialog.family().toStdString();
    EXPECT_EQ(dialog.pixelSize(), 11);
    const QFontInfo figures(Application::FixedPitchFont(11));
    EXPECT_TRUE(figures.fixedPitch()) << figures.family().toStdString();
    EXPECT_EQ(figures.pixelSize(), 11);
}

TEST(RadioGroups, ItemIndexIncludingNone) {
    TRadioGroup group("Range", {"a", "b", "c"});
    EXPECT_EQ(group.ItemIndex(), -1);
    group.SetItemIndex(1);
    EXPECT_EQ(group.ItemIndex(), 1);
    group.SetItemIndex(-1);
    EXPECT_EQ(group.ItemIndex(), -1);
    group.SetItemIndex(2);
    EXPECT_EQ(group.ItemIndex(), 2);
}

} // namespace
