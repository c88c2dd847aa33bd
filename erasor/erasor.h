#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace erasor {

class ErasorSystem;

// The release number in the banner: year, a point, month and day as two digits each ("2005.1014").
// The stub carries its own copy of the build date, since it shares no code with the main program at run time.
std::string BuildDateText();
// The same format for any date; the year keeps at most four characters.
std::string formatBuildDate(std::uint16_t year, std::uint8_t month, std::uint8_t day);

// Deletes each listed file that exists, writing a line before and, if it is still there, a line after.
// True when every listed file is gone.
bool DeleteListedFiles(const std::vector<std::string> &files, std::ostream &out, ErasorSystem &system);
// The same for the listed folders; only empty folders go, nothing inside a folder is touched.
bool DeleteListedFolders(const std::vector<std::string> &folders, std::ostream &out, ErasorSystem &system);

// The whole stub: banner, reading the configuration file named by the first argument, a short wait,
// then up to 25 attempts one second apart, each a file pass and, once every file is gone, a folder pass.
// Every output line ends with CR LF. Returns the exit code, which is 0 on every ending.
int runErasor(const std::vector<std::string> &arguments, std::ostream &out, ErasorSystem &system);

} // namespace erasor
