// What a PC copy sends: its text with the HTML and RTF forms the copying program offered, each bounded and UTF-8.

#include "clipboard/watcher.hpp"

#include <gtest/gtest.h>

#include <QMimeData>

#include <optional>
#include <string>

namespace vellumtide::desktop::clipboard {
namespace {

TEST(ClipboardRead, TextCarriesTheRichFormsOfferedWithIt) {
    // An unset html or rtf leaves that format off the mime data, and an unset want means read must
    // return none for it.
    struct Case {
        const char* name;
        std::optional<QByteArray> html;
        std::optional<std::pair<QString, QByteArray>> rtf;
        std::optional<std::string> want_html;
        std::optional<std::string> want_rtf;
    };
    // One byte past the limit, in plain ASCII so that its length is also its size in UTF-8.
    const std::string large(max_rich_form_bytes + 1, 'x');
    // The length 12 in the second case counts nine characters of RTF, the two NULs written out and
    // the literal's own terminator. Without it QByteArray would stop at the first NUL, and the
    // case would not show that trailing NULs are dropped.
    const Case cases[] = {
        {"both", "<b>bold</b> text", std::pair{QStringLiteral("text/rtf"), QByteArray("{\\rtf1 bold}")},
         "<b>bold</b> text", "{\\rtf1 bold}"},
        {"rtf under its other name", std::nullopt,
         std::pair{QStringLiteral("application/rtf"), QByteArray("{\\rtf1 a}\0\0", 12)}, std::nullopt, "{\\rtf1 a}"},
        {"html too large goes alone", QByteArray::fromStdString(large), std::nullopt, std::nullopt, std::nullopt},
        {"rtf not UTF-8", std::nullopt, std::pair{QStringLiteral("text/rtf"), QByteArray("{\\rtf1 \xff}")},
         std::nullopt, std::nullopt},
        {"text alone", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        QMimeData data;
        data.setText(QStringLiteral("bold text"));
        if (c.html) data.setHtml(QString::fromUtf8(*c.html));
        if (c.rtf) data.setData(c.rtf->first, c.rtf->second);
        const auto read_back = read(data);
        // A form that is too large or not UTF-8 is dropped by itself: the copy still reads as
        // content and keeps its text.
        ASSERT_EQ(read_back.kind, ReadKind::Content) << c.name;
        EXPECT_EQ(read_back.content.text, "bold text") << c.name;
        EXPECT_EQ(read_back.content.html, c.want_html) << c.name;
        EXPECT_EQ(read_back.content.rtf, c.want_rtf) << c.name;
    }
}

}  // namespace
}  // namespace vellumtide::desktop::clipboard
