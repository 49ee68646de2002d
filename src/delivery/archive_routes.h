// The routes by which a material file reaches the archive, as rows: each holds what the route
// does before the batch's commit, how it moves the file into the archive once its messages
// have their final names, and how a later run finishes that step after a crash. The journal
// notes a file's route by its row's number; a new route is one row and its value.
#pragma once

#include "delivery/failure.h"
#include "delivery/journal.h"
#include "delivery/recovery.h"
#include "delivery/state.h"

struct ArchiveRoute {
    ArchiveRouteId id;
    // Before the commit, with the source open: nothing (nullptr), or the copy made.
    Failure (*prepare)(DeliveryState& state, int index, FileStream& source);
    // After the file's messages are named: the file into the archive under its name.
    Failure (*move)(DeliveryState& state, int index);
    // A crashed run's file: whether its archive step can be taken, and taking it.
    bool (*findable)(Recovery& recovery, const RecoveredFile& file);
    void (*recover)(Recovery& recovery, RecoveredFile& file);
};

extern const ArchiveRoute kArchiveRoutes[kArchiveRouteCount];

inline const ArchiveRoute& route_of(ArchiveRouteId id) { return kArchiveRoutes[static_cast<int>(id)]; }

// The archive name the source gets: the first free one (told), or a failure.
Failure plan_archive_name(DeliveryState& state, int index);

// The lines of a source that is no longer the file that was split.
void report_changed(DeliveryState& state, int index);
