// The uninstall configuration that the program hands to erasor: parsed, and what it names written
// and parsed again, which must give the same lists.

#include "erasor/erasorconfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    (void)erasor::splitConfigLines(text);
    const erasor::ParsedUninstallConfig parsed = erasor::parseUninstallConfig(text);
    if (const auto written = erasor::formatUninstallConfig(parsed.config)) {
        const erasor::ParsedUninstallConfig again = erasor::parseUninstallConfig(*written);
        if (again.config.files != parsed.config.files || again.config.folders != parsed.config.folders
            || !again.invalidLines.empty())
            std::abort();
    }
    return 0;
}
