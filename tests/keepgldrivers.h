#pragma once
// Mesa unloads its driver when the last display connection closes, before LeakSanitizer
// reports at exit; the driver's own allocations then show up as leaks from an unknown module
// that no suppression can name. Pinning the loaded GL libraries keeps their names in reports,
// so the system-library suppressions match. Call once a GL context exists.
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

namespace quorvex::test {

inline void keepGlDriversLoaded()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name;
            if (name && (std::strstr(name, "/dri/") || std::strstr(name, "libgallium")
                         || std::strstr(name, "libLLVM") || std::strstr(name, "libGLX_mesa")))
                static_cast<std::vector<std::string>*>(data)->push_back(name);
            return 0;
        },
        &names);
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace quorvex::test
