#pragma once

#include <QString>

// Faults of the disk, made on the machine's side, where Wine's drives are folders too (root, as the
// tests run). Each returns an empty text when done, else the reason.
// The folder becomes a file system of 64 KiB of its own (tmpfs): a disk that fills up.
QString MountSmallFileSystem(const QString& folder);
void UnmountFileSystem(const QString& folder);
// A character device like /dev/full (1, 7) at path, which refuses every byte as a full disk does.
QString MakeFullDevice(const QString& path);
bool IsTheFullDevice(const QString& path);
