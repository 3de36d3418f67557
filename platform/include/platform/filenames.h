// File names as text and back, without loss.
//
// Outside Windows a file name is bytes: mostly UTF-8, but any bytes but '/'
// and NUL may make one, and a name that is not UTF-8 (bytes FF FE, say) is
// still a name the user can give and the program must open byte for byte.
// As text, every byte that is not part of valid UTF-8 stands as a lone low
// surrogate, U+DC80 to U+DCFF, which no valid UTF-8 decodes to (the scheme
// Python calls "surrogateescape"); back as bytes, those are their bytes again
// and everything else is UTF-8. Valid UTF-8 is text as any decoder makes it.
// (On Windows a name is UTF-16 text already, and the platform takes its
// UTF-8; nothing there needs this.)
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// The name's bytes as UTF-16 text, bytes outside valid UTF-8 escaped.
std::u16string FileNameText(std::string_view native);
// The text's bytes: UTF-8, each escaped byte its own byte again (another
// lone surrogate becomes U+FFFD). FileNameBytes(FileNameText(b)) == b for
// any bytes b.
std::string FileNameBytes(std::u16string_view text);

} // namespace rtl
