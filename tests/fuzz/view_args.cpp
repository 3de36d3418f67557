// scrivane-view's command line: any arguments are read as the program reads
// them, and the values of its options are taken or refused with a line
// (std::invalid_argument). What is taken is what was typed: channels 0 to
// 15, an image size within bounds, a rate above 0, a window function by
// its name.
//
// Input: the arguments after the program's name, each ending in a NUL.
#include "ImageCommand.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Every number typed in a channel list that was taken is a channel.
void CheckChannelList(const QString& text, const std::vector<int>& channels) {
    Require(!channels.empty());
    for (const int channel : channels) {
        Require(channel >= 0 && channel <= 15);
    }
    static const QRegularExpression number(QStringLiteral("\\d+"));
    for (const QRegularExpressionMatch& match : number.globalMatch(text)) {
        QString digits = match.captured();
        while (digits.size() > 1 && digits.front() == QLatin1Char('0')) {
            digits.remove(0, 1);
        }
        Require(digits.size() <= 2 && digits.toInt() <= 15);
    }
}

template <class TParse> void Take(TParse&& parse) {
    try {
        parse();
    } catch (const std::invalid_argument&) {
        // Refused with its line.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QStringList arguments{QStringLiteral("scrivane-view")};
    std::size_t start = 0;
    for (std::size_t at = 0; at < size; ++at) {
        if (data[at] == 0) {
            arguments << QString::fromUtf8(reinterpret_cast<const char*>(data + start),
                                           static_cast<qsizetype>(at - start));
            start = at + 1;
        }
    }
    QCommandLineParser parser;
    const TImageOptions options(parser);
    if (!parser.parse(arguments)) {
        return 0;
    }
    Take([&] {
        const logview::TRunDescription run = options.RunDescription(parser);
        Require(!run.Rate || (std::isfinite(*run.Rate) && *run.Rate > 0));
        Require(!run.RangeCode || *run.RangeCode < 8);
    });
    for (const QCommandLineOption* option : {&options.From, &options.To}) {
        if (parser.isSet(*option)) {
            Take([&] {
                const double seconds = ParseSeconds(option->names().front(), parser.value(*option));
                Require(std::isfinite(seconds) && seconds >= 0);
            });
        }
    }
    if (parser.isSet(options.Channels)) {
        Take([&] {
            const QString text = parser.value(options.Channels);
            CheckChannelList(text, ParseChannelList(text));
        });
    }
    if (parser.isSet(options.Window)) {
        Take([&] {
            const QString text = parser.value(options.Window);
            const analysis::TWindow window = ParseWindow(text);
            Require(text.trimmed().compare(QString::fromLatin1(analysis::WindowName(window)),
                                           Qt::CaseInsensitive) == 0);
        });
    }
    if (parser.isSet(options.Size)) {
        Take([&] {
            const QSize imageSize = ParseImageSize(parser.value(options.Size));
            Require(imageSize.width() >= 200 && imageSize.height() >= 200 &&
                    imageSize.width() <= 16384 && imageSize.height() <= 16384);
        });
    }
    return 0;
}
