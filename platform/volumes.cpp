#include "platform/volumes.h"

#include "platform/replaceable.h"

#include <QStorageInfo>

namespace quorvex {
namespace {

Replaceable<VolumeLister> lister;

std::vector<MountedVolume> systemVolumes()
{
    std::vector<MountedVolume> volumes;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
        if (!info.isValid() || !info.isReady())
            continue;
        volumes.push_back({info.name(), info.rootPath()});
    }
    return volumes;
}

} // namespace

std::vector<MountedVolume> mountedVolumes()
{
    const VolumeLister installed = lister.installed();
    return installed ? installed() : systemVolumes();
}

void installVolumeLister(VolumeLister replacement) { lister.install(std::move(replacement)); }

} // namespace quorvex
