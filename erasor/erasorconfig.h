#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace erasor {

// The uninstall configuration: what the stub deletes, each list in the order given.
// Paths are 8-bit text in the system's narrow encoding (the ANSI code page on Windows, bytes on POSIX).
struct UninstallConfig
{
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// A configuration as read from text, with the lines that named neither a file nor a folder.
struct ParsedUninstallConfig
{
    UninstallConfig config;
    std::vector<std::string> invalidLines;
};

// Splits text into lines. CR, LF and CR LF each end a line; a final line break adds no empty line.
std::vector<std::string> splitConfigLines(std::string_view text);

// Reads "File=<path>" and "Folder=<path>" lines. The key is the text before the first equals sign,
// compared without regard to ASCII case and without trimming; the value is the rest, unchanged.
// Every other line (empty, without equals sign, other key) goes to invalidLines. Untrusted input.
ParsedUninstallConfig parseUninstallConfig(std::string_view text);

// Reads the whole configuration file. False when it is no regular file or cannot be read; the caller
// has already told a missing file apart. A named pipe is refused before opening, so reading never blocks.
bool loadUninstallConfig(const std::filesystem::path &path, ParsedUninstallConfig &result);

// The configuration as file text: all file lines, then all folder lines, each ended by CR LF.
// No value when a path holds CR, LF or NUL: such a path would split into other lines or be cut short.
std::optional<std::string> formatUninstallConfig(const UninstallConfig &config);

// Writes formatUninstallConfig(config) to path, replacing its content. On failure the error tells why.
bool writeUninstallConfig(const std::filesystem::path &path, const UninstallConfig &config,
                          std::string *error = nullptr);

} // namespace erasor
