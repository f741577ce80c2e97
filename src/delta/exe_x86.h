// The length of an x86 or x86-64 instruction, and where its 32-bit branch displacement or
// RIP-relative displacement lies: enough decoding to walk code one instruction after another
// without taking bytes inside an instruction (an immediate, a displacement) for an opcode.
#pragma once

#include <cstdint>

/// Longest instruction the processor takes; longer prefix runs are invalid.
constexpr uint32_t MD_X86_MAX_LENGTH = 15;

enum mdX86FieldKind : uint8_t {
    MD_X86_NO_FIELD,
    MD_X86_BRANCH32,  ///< E8 call, E9 jmp, 0F 80-8F jcc with a 32-bit displacement
    MD_X86_RIP32,     ///< 64-bit mode: ModRM mod 00, r/m 101 (no 67 prefix), a disp32 from RIP
};

struct mdX86Instruction {
    uint32_t length;        ///< bytes of the instruction
    mdX86FieldKind field;   ///< what its displacement field is, if one of interest
    uint32_t fieldAt;       ///< offset of the 4-byte field in the instruction
};

/// Decodes the instruction at code (available bytes there, 64-bit mode or 32-bit mode). False when
/// the bytes are no instruction the decoder knows or the instruction runs past available; the
/// caller then moves on by one byte. Covered: the one-byte and 0F maps, 0F 38 and 0F 3A, VEX (C4,
/// C5), EVEX (62), every legacy prefix and REX. Not covered (false): AMD's XOP and 3DNow! forms
/// other than their lengths' common case, and instructions invalid in the mode.
bool mdX86Decode(const uint8_t* code, uint64_t available, bool mode64, mdX86Instruction* out);
