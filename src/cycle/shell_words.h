#pragma once
// Texts the loader writes for a POSIX shell to read (sh, dash, bash, zsh): the values of
// the identity line, the words of a command that restores a backup. A text stays as it
// is only when every byte of it means itself to every such shell; any other goes in
// single quotes, in which only a single quote itself needs care ('\'').

#include <string>
#include <string_view>

namespace k731 {

/// True when `text` means itself to a shell as it stands: letters, digits and
/// `._,:/+=@%-`, with no `=` at its start or after a colon (zsh expands `=name` to a
/// command's path there, as it expands `~`). The empty text is plain.
bool isPlainShellText(std::string_view text);

/// `text` in single quotes, each single quote of it written '\''.
std::string singleQuoted(std::string_view text);

}  // namespace k731
