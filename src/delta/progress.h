// How the patch maker's long loops tell their caller how far they have come: a small callback the
// caller owns, so that a front end can show it and the library keeps no state of its own.
#pragma once

#include <cstdint>

/// What a run of the maker is doing, in the order the steps come. The library reports sorting,
/// hashing and matching; reading and proving are its caller's, named here so that one list
/// serves the whole run.
enum mdDeltaPhase {
    MD_PHASE_READING,   ///< the files read into memory
    MD_PHASE_SORTING,   ///< the source's suffix array
    MD_PHASE_HASHING,   ///< the SHA-256 of both files for the patch's header
    MD_PHASE_MATCHING,  ///< the target searched in the source, and coded as it is matched
    MD_PHASE_PROVING,   ///< the patch applied again, into a file that is compared with the target
};

/// The listener of a run; report may be null (nobody listens).
struct mdDeltaProgress {
    void* context;
    /// done of total units of the phase (bytes, or coarse steps of the sort); done <= total.
    void (*report)(void* context, mdDeltaPhase phase, uint64_t done, uint64_t total);
};

/// Bytes of work between two reports of a loop: often enough for a line that moves, rarely
/// enough that the calls cost nothing measurable.
constexpr uint64_t MD_PROGRESS_STEP = uint64_t{4} << 20;

/// Reports to progress when there is a listener.
inline void mdReportProgress(const mdDeltaProgress* progress, mdDeltaPhase phase, uint64_t done, uint64_t total)
{
    if (progress != nullptr && progress->report != nullptr) {
        progress->report(progress->context, phase, done, total);
    }
}
