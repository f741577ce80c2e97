// Executables for the tests of patches that read references: the test program itself (a real
// compiled program: ELF on Linux, PE on Windows), and a later version of one made as a linker
// would make it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// The running test program up to codeBytes past the start of its code (the whole of it when it
/// is shorter): its headers and tables, then code.
std::string ownProgramStart(size_t codeBytes);

/// The executable exe with count pattern bytes inserted at the file offset at, every reference of it
/// that lies whole on one side of at (branches, RIP-relative operands, relocated pointers) changed
/// as the insertion moved it and its target. exe unchanged when it is no executable the reader
/// knows.
std::string withBytesInserted(const std::string& exe, uint64_t at, size_t count);

/// The same, and besides every reference whose target lies in [retargetFrom, retargetTo) of the
/// source points retargetBy bytes further: entries of a table that an inserted entry moved by a
/// slot, which no alignment of the bytes shows.
std::string withTargetsShifted(const std::string& exe, uint64_t at, size_t count, uint64_t retargetFrom,
                               uint64_t retargetTo, int64_t retargetBy);

/// The file offset of the middle of an executable's first code range (0 when it has none).
uint64_t middleOfCode(const std::string& exe);
