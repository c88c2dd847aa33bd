#include "erasor/erasorsystem.h"

#include <filesystem>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace erasor {

namespace {

bool hasNul(const std::string &path)
{
    return path.find('\0') != std::string::npos;
}

// A folder is listed with a trailing separator. Without it, a link at that place is looked at and
// removed itself instead of being resolved to its target.
fs::path folderEntry(const std::string &path)
{
    fs::path entry(path);
    while (!entry.has_filename() && entry.has_relative_path())
        entry = entry.parent_path();
    return entry;
}

} // namespace

bool StdErasorSystem::fileExists(const std::string &path)
{
    if (hasNul(path))
        return false;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

void StdErasorSystem::deleteFile(const std::string &path)
{
    if (!fileExists(path))
        return;
    std::error_code ec;
    fs::remove(path, ec);
}

bool StdErasorSystem::folderExists(const std::string &path)
{
    if (hasNul(path))
        return false;
    const fs::path entry = folderEntry(path);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (ec)
        return false;
    if (fs::is_symlink(status)) {
        const fs::file_status target = fs::status(entry, ec);
        return !ec && fs::is_directory(target);
    }
    return fs::is_directory(status);
}

void StdErasorSystem::removeFolder(const std::string &path)
{
    if (!folderExists(path))
        return;
    // Removes an empty folder or unlinks a link; std::filesystem::remove never recurses.
    std::error_code ec;
    fs::remove(folderEntry(path), ec);
}

void StdErasorSystem::wait(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

} // namespace erasor
