/*
 * Lists the mounted volumes through an installed lister, or through QStorageInfo when none is
 * installed, with a mutex guarding the choice.
 */
#include "platform/volumes.h"

#include <QStorageInfo>

#include <mutex>

namespace quorvex {
namespace {

std::mutex listerMutex;
VolumeLister installedLister;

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
    // The lister is copied under the lock and called after it is released, so a lister may itself
    // call installVolumeLister without a deadlock.
    VolumeLister lister;
    {
        std::lock_guard lock(listerMutex);
        lister = installedLister;
    }
    return lister ? lister() : systemVolumes();
}

void installVolumeLister(VolumeLister lister)
{
    std::lock_guard lock(listerMutex);
    installedLister = std::move(lister);
}

} // namespace quorvex
