/*
 * Reads and writes the uninstall configuration, a text of "File=<path>" and "Folder=<path>" lines
 * whose keys match ignoring ASCII case. Loading splits the text into lines and sorts each into
 * files, folders or invalid lines. Writing lists all files, then all folders, each line ending in
 * CR LF. It refuses any path that would not come back unchanged when read.
 */
#include "erasor/erasorconfig.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace erasor {

namespace {

constexpr std::string_view fileKey = "File";
constexpr std::string_view folderKey = "Folder";

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The locale must not matter: the keys are ASCII and nothing else may match them.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

bool isListable(const std::string &path)
{
    // The explicit length 3 puts the NUL into the set, since the literal's own length would stop
    // before it. CR or LF in a path would split it across lines when read back.
    return path.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

} // namespace

std::vector<std::string> splitConfigLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    // CR, LF and CR LF each end a line: "a\r\n\rb" gives "a", "" and "b".
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    // A final line break adds no empty last line, and an empty text gives no lines.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

ParsedUninstallConfig parseUninstallConfig(std::string_view text)
{
    ParsedUninstallConfig result;
    for (std::string &line : splitConfigLines(text)) {
        // Only the first '=' splits, so "File=a=b" lists "a=b". Neither key nor path is trimmed,
        // so " File=x" is invalid, and a line with no '=' is kept whole as an invalid line.
        const std::size_t equals = line.find('=');
        const std::string_view key = std::string_view(line).substr(0, equals);
        if (equals != std::string::npos && equalsIgnoringAsciiCase(key, fileKey))
            result.config.files.push_back(line.substr(equals + 1));
        else if (equals != std::string::npos && equalsIgnoringAsciiCase(key, folderKey))
            result.config.folders.push_back(line.substr(equals + 1));
        else
            result.invalidLines.push_back(std::move(line));
    }
    return result;
}

bool loadUninstallConfig(const std::filesystem::path &path, ParsedUninstallConfig &result)
{
    std::error_code ec;
    // A missing file, a directory or a status error all give false, and the error code is dropped.
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Only a hard read error fails; an empty file loads as an empty configuration.
    if (in.bad())
        return false;
    result = parseUninstallConfig(text);
    return true;
}

std::optional<std::string> formatUninstallConfig(const UninstallConfig &config)
{
    std::string text;
    // Files come before folders, each in list order, so parsing the result gives back the same two
    // lists.
    for (const auto &[key, paths] : {std::pair{fileKey, &config.files}, std::pair{folderKey, &config.folders}}) {
        for (const std::string &path : *paths) {
            if (!isListable(path))
                return std::nullopt;
            text.append(key).append("=").append(path).append("\r\n");
        }
    }
    return text;
}

bool writeUninstallConfig(const std::filesystem::path &path, const UninstallConfig &config, std::string *error)
{
    const std::optional<std::string> text = formatUninstallConfig(config);
    // An unlistable path returns before the file is opened, so an existing file stays as it was.
    if (!text) {
        if (error)
            *error = "A listed path contains a line break or a NUL character.";
        return false;
    }
    // trunc empties an existing file first. A failed open leaves the stream failed through write
    // and close, so the single check below reports it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text->data(), static_cast<std::streamsize>(text->size()));
    out.close();
    if (!out) {
        if (error)
            *error = "Can't write the uninstall configuration file " + path.string() + ".";
        return false;
    }
    return true;
}

} // namespace erasor
