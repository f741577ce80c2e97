// The length of an x86 or x86-64 instruction, and where its 32-bit branch displacement or
// RIP-relative displacement lies: enough decoding to walk code one instruction after another
// without taking bytes inside an instruction (an immediate, a displacement) for an opcode.
//
// Why a decoder and not a scan for E8, E9 and 0F 8x bytes: such a scan takes those bytes inside
// immediates and displacements for branches (even kept to targets inside the image, 0.3 to 1% of
// what it finds in compiled code, measured on bash, libc and mdiff's own builds, and each false one
// may hide a true one after it), and it cannot find RIP-relative operands at all: their position
// and their end (the displacement counts from the end of the instruction, after any immediate)
// only decoding gives. What the decoder cannot know is where data sits between code (jump tables,
// constants, padding): it decodes them as instructions too, and falls back into step with the
// code within a few instructions, as x86 code does.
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
/// C5), EVEX (62, maps 1, 2, 3, 5 and 6), every legacy prefix and REX. Not covered: AMD's XOP (8F
/// with a map above 7 is read as POP r/m), opcodes undefined in the mode (false). In 64-bit mode a
/// call, jmp or jcc takes a 32-bit displacement whatever a 66 prefix says (as Intel processors do);
/// an operand relative to EIP (a 67 prefix) is not given as RIP-relative.
bool mdX86Decode(const uint8_t* code, uint64_t available, bool mode64, mdX86Instruction* out);
