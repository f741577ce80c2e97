// The progress line of -delta on a terminal: its text, when it is drawn, and the meter that draws
// it on standard error and traces each phase's time in the run log.
#pragma once

#include "delta/progress.h"

#include <cstddef>
#include <cstdint>

/// Capacity of the line's text, terminator included: short enough that no terminal wraps it.
constexpr size_t MD_LINE_MAX = 48;
/// Least time between two drawings of the line (at most 10 a second).
constexpr uint64_t MD_LINE_INTERVAL_MS = 100;

/// The phase's name as the line and the run log show it ("sorting").
const char* mdPhaseName(mdDeltaPhase phase);

/// The line's text: "mdiff: <phase> <percent>%", the percent rounded down and at most 100; a
/// total of 0 is complete.
void mdProgressText(mdDeltaPhase phase, uint64_t done, uint64_t total, char out[MD_LINE_MAX]);

/// What the terminal shows of the line.
struct mdLineState {
    char shown[MD_LINE_MAX];  ///< the text drawn last; empty when the line is erased
    uint64_t drawnMs;         ///< when it was drawn (or the meter started)
};

/// True when text should be drawn at nowMs: it differs from what is shown, and at least
/// MD_LINE_INTERVAL_MS passed since the last drawing (or the start, so a quick run draws nothing).
bool mdLineDue(const mdLineState& state, const char* text, uint64_t nowMs);

/// The bytes that replace the shown line with text on a terminal: a carriage return and text;
/// where the old line was longer, spaces over its rest, a carriage return and text again, so
/// that the cursor ends after the text. An empty text erases the line ("\r", spaces, "\r").
/// Returns the length (at most 2 * MD_LINE_MAX).
size_t mdLineBytes(const char* shown, const char* text, char out[2 * MD_LINE_MAX]);

/// The services the meter uses; mdRealMeterServices() gives the system's.
struct mdMeterServices {
    bool (*isTerminal)();
    void (*write)(const char* bytes, size_t size);
    uint64_t (*nowMicroseconds)();  ///< a monotonic clock
};
const mdMeterServices* mdRealMeterServices();

/// One run's meter: told the phases as they run, it draws the line while standard error is a
/// terminal and logs "phase NAME: S.SS s" (LOG_V) as each phase ends.
struct mdMeter {
    const mdMeterServices* services;
    bool toTerminal;
    bool inPhase;
    mdDeltaPhase phase;
    uint64_t phaseStartUs;
    mdLineState line;
};

// A null meter hears nothing and does nothing, so that callers need not ask.

/// Starts a meter (nothing is drawn yet).
void mdMeterStart(mdMeter* meter, const mdMeterServices* services = mdRealMeterServices());
/// done of total in phase; another phase than the running one ends that one first.
void mdMeterReport(mdMeter* meter, mdDeltaPhase phase, uint64_t done, uint64_t total);
/// Erases the line, the phase going on: call it before anything is written to the console.
void mdMeterClear(mdMeter* meter);
/// Ends the running phase, if any: its time is logged and the line erased.
void mdMeterEndPhase(mdMeter* meter);
/// The maker's listener that reports to meter.
mdDeltaProgress mdMeterListener(mdMeter* meter);
