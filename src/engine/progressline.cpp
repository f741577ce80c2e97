// The progress line of -delta: its text and throttle as plain functions, and the meter that draws
// it and logs each phase's time.
#include "engine/progressline.h"

#include "diag/diagos.h"
#include "diag/log.h"
#include "engine/terminal.h"

#include <cstdio>
#include <cstring>

const char* mdPhaseName(mdDeltaPhase phase)
{
    switch (phase) {
    case MD_PHASE_READING:
        return "reading";
    case MD_PHASE_SORTING:
        return "sorting";
    case MD_PHASE_HASHING:
        return "hashing";
    case MD_PHASE_MATCHING:
        return "matching";
    case MD_PHASE_PROVING:
        return "proving";
    }
    return "working";
}

void mdProgressText(mdDeltaPhase phase, uint64_t done, uint64_t total, char out[MD_LINE_MAX])
{
    // done * 100 fits 64 bits for any file the program takes (below 2^57 bytes).
    uint64_t percent = total == 0 || done >= total ? 100 : done * 100 / total;
    std::snprintf(out, MD_LINE_MAX, "mdiff: %s %u%%", mdPhaseName(phase), static_cast<unsigned>(percent));
}

bool mdLineDue(const mdLineState& state, const char* text, uint64_t nowMs)
{
    return std::strcmp(state.shown, text) != 0 && nowMs - state.drawnMs >= MD_LINE_INTERVAL_MS;
}

size_t mdLineBytes(const char* shown, const char* text, char out[2 * MD_LINE_MAX])
{
    size_t oldLength = std::strlen(shown);
    size_t newLength = std::strlen(text);
    size_t length = 0;
    out[length++] = '\r';
    std::memcpy(out + length, text, newLength);
    length += newLength;
    if (oldLength > newLength) {
        std::memset(out + length, ' ', oldLength - newLength);
        length += oldLength - newLength;
        out[length++] = '\r';
        // The cursor goes back over the spaces to the text's end: redraw the text (short).
        std::memcpy(out + length, text, newLength);
        length += newLength;
    }
    return length;
}

namespace {

uint64_t systemMicroseconds()
{
    // The diagnostics' performance counter: monotonic, in ticks of its own frequency.
    int64_t frequency = mdOsCounterFrequency();
    int64_t ticks = mdOsCounter();
    if (frequency <= 0 || ticks < 0) {
        return 0;
    }
    // In two steps, so that the product cannot overflow whatever the counter's age.
    uint64_t whole = static_cast<uint64_t>(ticks / frequency);
    uint64_t part = static_cast<uint64_t>(ticks % frequency);
    return whole * 1000000 + part * 1000000 / static_cast<uint64_t>(frequency);
}

const mdMeterServices kSystemServices = {mdTermErrorIsTerminal, mdTermErrorWrite, systemMicroseconds};

// Replaces the shown line with text on the terminal.
void draw(mdMeter* meter, const char* text, uint64_t nowMs)
{
    char bytes[2 * MD_LINE_MAX];
    size_t size = mdLineBytes(meter->line.shown, text, bytes);
    meter->services->write(bytes, size);
    std::snprintf(meter->line.shown, sizeof meter->line.shown, "%s", text);
    meter->line.drawnMs = nowMs;
}

}  // namespace

const mdMeterServices* mdRealMeterServices()
{
    return &kSystemServices;
}

void mdMeterStart(mdMeter* meter, const mdMeterServices* services)
{
    meter->services = services;
    meter->toTerminal = services->isTerminal();
    meter->inPhase = false;
    meter->phase = MD_PHASE_READING;
    meter->phaseStartUs = services->nowMicroseconds();
    meter->line.shown[0] = '\0';
    meter->line.drawnMs = meter->phaseStartUs / 1000;
}

void mdMeterReport(mdMeter* meter, mdDeltaPhase phase, uint64_t done, uint64_t total)
{
    if (meter == nullptr) {
        return;
    }
    if (meter->inPhase && meter->phase != phase) {
        mdMeterEndPhase(meter);
    }
    if (!meter->inPhase) {
        meter->inPhase = true;
        meter->phase = phase;
        meter->phaseStartUs = meter->services->nowMicroseconds();
    }
    if (!meter->toTerminal) {
        return;
    }
    char text[MD_LINE_MAX];
    mdProgressText(phase, done, total, text);
    // The clock is read only for a text that would change the line.
    if (std::strcmp(text, meter->line.shown) == 0) {
        return;
    }
    uint64_t nowMs = meter->services->nowMicroseconds() / 1000;
    if (mdLineDue(meter->line, text, nowMs)) {
        draw(meter, text, nowMs);
    }
}

void mdMeterClear(mdMeter* meter)
{
    if (meter != nullptr && meter->line.shown[0] != '\0') {
        draw(meter, "", meter->line.drawnMs);
    }
}

void mdMeterEndPhase(mdMeter* meter)
{
    mdMeterClear(meter);
    if (meter == nullptr || !meter->inPhase) {
        return;
    }
    uint64_t elapsedUs = meter->services->nowMicroseconds() - meter->phaseStartUs;
    MD_LOG(LOG_V, "phase %s: %llu.%02llu s", mdPhaseName(meter->phase),
           static_cast<unsigned long long>(elapsedUs / 1000000),
           static_cast<unsigned long long>(elapsedUs % 1000000 / 10000));
    meter->inPhase = false;
}

namespace {

void reportToMeter(void* context, mdDeltaPhase phase, uint64_t done, uint64_t total)
{
    mdMeterReport(static_cast<mdMeter*>(context), phase, done, total);
}

}  // namespace

mdDeltaProgress mdMeterListener(mdMeter* meter)
{
    return {meter, reportToMeter};
}
