/*
 * A console stub that deletes the files and then the folders listed in an uninstall configuration
 * file, retrying while they remain. runErasor writes a banner, resolves and loads the
 * configuration, reports invalid lines, waits, then repeats DeleteListedFiles and
 * DeleteListedFolders. All file access and waiting go through the ErasorSystem passed in, and all
 * output goes to the given stream.
 */
#include "erasor/erasor.h"

#include "erasor/erasorconfig.h"
#include "erasor/erasorsystem.h"

#include <chrono>
#include <filesystem>
#include <ostream>
#include <system_error>

using namespace std::chrono_literals;

namespace erasor {

namespace {

struct BuildDate
{
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
};

constexpr BuildDate buildDate{2005, 10, 14};

// With the first wait and one wait after each failing attempt, a run that never succeeds ends
// after about 25.5 seconds of waiting.
constexpr int attempts = 25;
// The main program is still ending when the stub starts; these give it time to release its files.
constexpr auto firstWait = 500ms;
constexpr auto waitBetweenAttempts = 1000ms;

constexpr const char *bannerText = "Korvex Uninstaller Stub R";
constexpr const char *noConfigText = "No uninstall configuration file specified.";
constexpr const char *configNotFoundText = "Config file not found: ";
constexpr const char *configUnreadableText = "Can't read config file: ";
constexpr const char *invalidLineText = "Invalid line: ";
constexpr const char *deletingFileText = "Deleting file ";
constexpr const char *cantDeleteFileText = "Can't delete file ";
constexpr const char *deletingFolderText = "Deleting folder ";
constexpr const char *cantDeleteFolderText = "Can't delete folder ";
constexpr const char *timeOutText = "Time out in ";
constexpr const char *secondsText = " seconds...";
constexpr const char *doneText = "done.";

// Flushed at once: the user watches the console while the stub waits.
void writeLine(std::ostream &out, const std::string &line = {})
{
    out << line << "\r\n";
    out.flush();
}

// Pads only values below 10: 9 gives "09", 14 gives "14", and a value above 99 keeps all its
// digits.
std::string twoDigits(unsigned value)
{
    return (value < 10 ? "0" : "") + std::to_string(value);
}

} // namespace

std::string formatBuildDate(std::uint16_t year, std::uint8_t month, std::uint8_t day)
{
    // substr keeps the first four characters of the year's text: formatBuildDate(12345, 3, 7)
    // gives "1234.0307".
    return std::to_string(year).substr(0, 4) + "." + twoDigits(month) + twoDigits(day);
}

std::string BuildDateText()
{
    return formatBuildDate(buildDate.year, buildDate.month, buildDate.day);
}

bool DeleteListedFiles(const std::vector<std::string> &files, std::ostream &out, ErasorSystem &system)
{
    bool allGone = true;
    for (const std::string &path : files) {
        // A path that is already gone is skipped without a line and counts as deleted, so later
        // attempts report only what remains.
        if (!system.fileExists(path))
            continue;
        writeLine(out, deletingFileText + path);
        // The result of deleteFile is not used; success is judged by testing existence again.
        system.deleteFile(path);
        if (system.fileExists(path)) {
            writeLine(out, cantDeleteFileText + path);
            allGone = false;
        }
    }
    return allGone;
}

bool DeleteListedFolders(const std::vector<std::string> &folders, std::ostream &out, ErasorSystem &system)
{
    bool allGone = true;
    for (const std::string &path : folders) {
        // As with files, a folder that is already gone counts as removed.
        if (!system.folderExists(path))
            continue;
        writeLine(out, deletingFolderText + path);
        system.removeFolder(path);
        if (system.folderExists(path)) {
            writeLine(out, cantDeleteFolderText + path);
            allGone = false;
        }
    }
    return allGone;
}

int runErasor(const std::vector<std::string> &arguments, std::ostream &out, ErasorSystem &system)
{
    writeLine(out);
    writeLine(out, bannerText + BuildDateText());

    // Each early exit writes one line naming the problem and still returns 0.
    if (arguments.empty()) {
        writeLine(out, noConfigText);
        return 0;
    }

    std::error_code ec;
    // A relative name resolves against the current directory. An error from absolute or status
    // leaves ec set, and any error, a missing path or a directory gives the same "not found" line.
    const std::filesystem::path configPath = std::filesystem::absolute(arguments.front(), ec);
    const std::filesystem::file_status status = std::filesystem::status(configPath, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
        writeLine(out, configNotFoundText + configPath.string());
        return 0;
    }

    ParsedUninstallConfig parsed;
    if (!loadUninstallConfig(configPath, parsed)) {
        writeLine(out, configUnreadableText + configPath.string());
        return 0;
    }
    // Invalid lines are only reported; the valid File and Folder lines are still processed.
    for (const std::string &line : parsed.invalidLines)
        writeLine(out, invalidLineText + ('"' + line + '"'));

    system.wait(firstWait);
    // count runs from 25 down to 1, and the time-out line shows the count of the attempt that just
    // failed, so the first failure prints "Time out in 25 seconds...".
    for (int count = attempts; count > 0; --count) {
        // The folder pass runs only in an attempt where the file pass found every file gone, and
        // the loop ends only when both passes succeed.
        if (DeleteListedFiles(parsed.config.files, out, system)
            && DeleteListedFolders(parsed.config.folders, out, system)) {
            break;
        }
        system.wait(waitBetweenAttempts);
        writeLine(out, timeOutText + std::to_string(count) + secondsText);
        writeLine(out);
    }

    // Written whether or not everything was deleted.
    writeLine(out, doneText);
    return 0;
}

} // namespace erasor
