#pragma once
// The mounted file systems, as a name and a root folder each: how a device that offers itself
// as a drive (the USB host switch's boot loader) is found. The real lister asks QStorageInfo;
// tests install their own and give a folder.
#include <QString>

#include <functional>
#include <vector>

namespace quorvex {

struct MountedVolume {
    QString name;     // the volume's label
    QString rootPath; // where its root folder is mounted
};

// The volumes in the order the system lists them; unready or invalid ones are left out.
std::vector<MountedVolume> mountedVolumes();

using VolumeLister = std::function<std::vector<MountedVolume>()>;
// Replaces how mountedVolumes() finds the volumes; an empty lister restores the system's.
void installVolumeLister(VolumeLister lister);

} // namespace quorvex
