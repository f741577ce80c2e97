// The x86 and x86-64 instruction-length decoder: prefixes, the opcode maps as tables of what
// follows each opcode (a ModRM byte, an immediate of some size), then ModRM, SIB and displacement.
#include "delta/exe_x86.h"

namespace {

// What follows an opcode, one letter per opcode, sixteen to a row:
//   .  nothing              m  ModRM                 b  ModRM, imm8        z  ModRM, imm16/32
//   1  imm8                 2  imm16                 Z  imm16/32           V  imm16/32/64 (REX.W)
//   A  a memory offset of the address size           3  imm16, imm8 (ENTER)
//   F  a far pointer (imm16/32, then 16 bits), invalid in 64-bit mode
//   i  nothing, invalid in 64-bit mode               j  imm8, invalid in 64-bit mode
//   k  ModRM, imm8, invalid in 64-bit mode           g  ModRM, and an immediate for /0 and /1 (F6, F7)
//   v  VEX or EVEX, or in 32-bit mode with a memory ModRM, LES, LDS or BOUND
//   p  a prefix (handled before the table)           r  REX in 64-bit mode, INC or DEC otherwise
//   e  the 0F escape        S  the 0F 38 escape      T  the 0F 3A escape   x  invalid
const char kOneByte[] =
    "mmmm1Zii" "mmmm1Zie"  // 00
    "mmmm1Zii" "mmmm1Zii"  // 10
    "mmmm1Zpi" "mmmm1Zpi"  // 20
    "mmmm1Zpi" "mmmm1Zpi"  // 30
    "rrrrrrrr" "rrrrrrrr"  // 40
    "........" "........"  // 50
    "iivmpppp" "Zz1b...."  // 60
    "11111111" "11111111"  // 70
    "bzkbmmmm" "mmmmmmmm"  // 80
    "........" "..F....."  // 90
    "AAAA...." "1Z......"  // A0
    "11111111" "VVVVVVVV"  // B0
    "bb2.vvbz" "3.2..1i."  // C0
    "mmmmjjx." "mmmmmmmm"  // D0
    "11111111" "ZZF1...."  // E0
    "p.pp..gg" "......mm";  // F0

const char kTwoByte[] =
    "mmmmx..." "..x.xm.b"       // 00: 0D prefetch, 0F 3DNow! (ModRM, imm8)
    "mmmmmmmm" "mmmmmmmm"       // 10
    "mmmmxxxx" "mmmmmmmm"       // 20
    "......x." "SxTxxxxx"       // 30
    "mmmmmmmm" "mmmmmmmm"       // 40
    "mmmmmmmm" "mmmmmmmm"       // 50
    "mmmmmmmm" "mmmmmmmm"       // 60
    "bbbbmmm." "mmxxmmmm"       // 70
    "ZZZZZZZZ" "ZZZZZZZZ"       // 80: jcc rel16/32
    "mmmmmmmm" "mmmmmmmm"       // 90
    "...mbmxx" "...mbmmm"       // A0
    "mmmmmmmm" "mmbmmmmm"       // B0
    "mmbmbbbm" "........"       // C0
    "mmmmmmmm" "mmmmmmmm"       // D0
    "mmmmmmmm" "mmmmmmmm"       // E0
    "mmmmmmmm" "mmmmmmmm";      // F0

static_assert(sizeof kOneByte == 257 && sizeof kTwoByte == 257, "one letter per opcode");

struct Prefixes {
    bool operand16;  // 66
    bool address16;  // 67 (16-bit addresses in 32-bit mode, 32-bit ones in 64-bit mode)
    bool rexW;
};

bool isLegacyPrefix(uint8_t b)
{
    switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
        return true;
    default:
        return false;
    }
}

// Reads the prefixes; returns how many bytes they take (REX included, the last one counting, and
// only when nothing but the opcode follows it).
uint32_t readPrefixes(const uint8_t* code, uint64_t available, bool mode64, Prefixes* prefixes)
{
    uint32_t at = 0;
    *prefixes = Prefixes{};
    while (at < available && at < MD_X86_MAX_LENGTH) {
        uint8_t b = code[at];
        if (isLegacyPrefix(b)) {
            prefixes->operand16 |= b == 0x66;
            prefixes->address16 |= b == 0x67;
            prefixes->rexW = false;  // a REX before a legacy prefix is ignored
        } else if (mode64 && (b & 0xF0) == 0x40) {
            prefixes->rexW = (b & 0x08) != 0;
        } else {
            break;
        }
        ++at;
    }
    return at;
}

struct Decoding {
    const uint8_t* code;
    uint64_t available;
    bool mode64;
    Prefixes prefixes;
    uint32_t at;          // the next byte to read
    uint32_t ripAt;       // offset of a RIP-relative disp32, or 0
};

bool take(Decoding* d, uint32_t n)
{
    if (d->at + static_cast<uint64_t>(n) > d->available) {
        return false;
    }
    d->at += n;
    return true;
}

// The ModRM byte, a SIB byte and the displacement they call for.
bool readModrm(Decoding* d)
{
    if (d->at >= d->available) {
        return false;
    }
    uint8_t modrm = d->code[d->at++];
    uint32_t mod = modrm >> 6;
    uint32_t rm = modrm & 7;
    if (mod == 3) {
        return true;
    }
    if (!d->mode64 && d->prefixes.address16) {  // 16-bit addressing: no SIB
        uint32_t disp = mod == 1 ? 1 : (mod == 2 || (mod == 0 && rm == 6)) ? 2 : 0;
        return take(d, disp);
    }
    uint32_t disp = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        if (d->at >= d->available) {
            return false;
        }
        uint8_t sib = d->code[d->at++];
        if (mod == 0 && (sib & 7) == 5) {
            disp = 4;
        }
    } else if (mod == 0 && rm == 5) {
        disp = 4;
        if (d->mode64 && !d->prefixes.address16) {
            d->ripAt = d->at;
        }
    }
    return take(d, disp);
}

uint32_t operandBytes(const Decoding& d)
{
    return d.prefixes.operand16 && !d.prefixes.rexW ? 2 : 4;
}

// The rest of an instruction after its opcode byte, as the table letter says.
bool readOperands(Decoding* d, char letter, uint8_t opcode)
{
    switch (letter) {
    case '.': return true;
    case 'm': return readModrm(d);
    case 'b': return readModrm(d) && take(d, 1);
    case 'z': return readModrm(d) && take(d, operandBytes(*d));
    case '1': return take(d, 1);
    case '2': return take(d, 2);
    case '3': return take(d, 3);
    case 'Z': return take(d, operandBytes(*d));
    case 'V': return take(d, d->prefixes.rexW ? 8 : operandBytes(*d));
    case 'A': return take(d, d->mode64 ? (d->prefixes.address16 ? 4 : 8) : (d->prefixes.address16 ? 2 : 4));
    case 'F': return !d->mode64 && take(d, operandBytes(*d) + 2);
    case 'i': return !d->mode64;
    case 'j': return !d->mode64 && take(d, 1);
    case 'k': return !d->mode64 && readModrm(d) && take(d, 1);
    case 'g': {
        if (d->at >= d->available) {
            return false;
        }
        bool test = ((d->code[d->at] >> 3) & 7) < 2;
        return readModrm(d) && take(d, test ? (opcode == 0xF6 ? 1 : operandBytes(*d)) : 0);
    }
    default: return false;
    }
}

// VEX (C4, C5) and EVEX (62): the payload bytes, then the opcode of the map they name.
bool readVector(Decoding* d, uint8_t first)
{
    uint32_t payload = first == 0xC4 ? 2 : first == 0xC5 ? 1 : 3;
    uint32_t start = d->at;
    if (!take(d, payload + 1)) {
        return false;
    }
    uint32_t map = first == 0xC5 ? 1 : first == 0xC4 ? (d->code[start] & 0x1F) : (d->code[start] & 7);
    uint8_t opcode = d->code[d->at - 1];
    d->prefixes.operand16 = false;
    switch (map) {
    case 1:
        if (opcode == 0x77 && first != 0x62) {  // VZEROUPPER, VZEROALL
            return true;
        }
        return readModrm(d) && take(d, ((opcode >= 0x70 && opcode <= 0x73) || opcode == 0xC2 ||
                                        (opcode >= 0xC4 && opcode <= 0xC6)) ? 1 : 0);
    case 2: return readModrm(d);
    case 3: return readModrm(d) && take(d, 1);
    case 5:
    case 6: return first == 0x62 && readModrm(d);
    default: return false;
    }
}

bool isVector(const Decoding& d, uint8_t opcode)
{
    if (opcode != 0xC4 && opcode != 0xC5 && opcode != 0x62) {
        return false;
    }
    // In 32-bit mode these are LES, LDS and BOUND unless the next byte reads as a register ModRM.
    return d.mode64 || (d.at < d.available && (d.code[d.at] >> 6) == 3);
}

bool readTwoByte(Decoding* d, mdX86Instruction* out)
{
    if (d->at >= d->available) {
        return false;
    }
    uint8_t opcode = d->code[d->at++];
    char letter = kTwoByte[opcode];
    if (letter == 'S') {
        return take(d, 1) && readModrm(d);
    }
    if (letter == 'T') {
        return take(d, 1) && readModrm(d) && take(d, 1);
    }
    if (opcode >= 0x80 && opcode <= 0x8F) {
        uint32_t size = d->mode64 ? 4 : operandBytes(*d);
        if (size == 4) {
            out->field = MD_X86_BRANCH32;
            out->fieldAt = d->at;
        }
        return take(d, size);
    }
    return readOperands(d, letter, opcode);
}

bool readOneByte(Decoding* d, mdX86Instruction* out)
{
    if (d->at >= d->available) {
        return false;
    }
    uint8_t opcode = d->code[d->at++];
    char letter = kOneByte[opcode];
    if (letter == 'e') {
        return readTwoByte(d, out);
    }
    if (letter == 'v') {
        return isVector(*d, opcode) ? readVector(d, opcode) : !d->mode64 && readModrm(d);
    }
    if (letter == 'r') {  // REX was taken as a prefix in 64-bit mode: here, INC or DEC
        return !d->mode64;
    }
    if (opcode == 0xE8 || opcode == 0xE9) {
        uint32_t size = d->mode64 ? 4 : operandBytes(*d);
        if (size == 4) {
            out->field = MD_X86_BRANCH32;
            out->fieldAt = d->at;
        }
        return take(d, size);
    }
    return readOperands(d, letter, opcode);
}

}  // namespace

bool mdX86Decode(const uint8_t* code, uint64_t available, bool mode64, mdX86Instruction* out)
{
    *out = mdX86Instruction{0, MD_X86_NO_FIELD, 0};
    Decoding d{code, available, mode64, Prefixes{}, 0, 0};
    d.at = readPrefixes(code, available, mode64, &d.prefixes);
    if (!readOneByte(&d, out) || d.at > MD_X86_MAX_LENGTH) {
        *out = mdX86Instruction{0, MD_X86_NO_FIELD, 0};
        return false;
    }
    out->length = d.at;
    if (out->field == MD_X86_NO_FIELD && d.ripAt != 0) {
        out->field = MD_X86_RIP32;
        out->fieldAt = d.ripAt;
    }
    return true;
}
