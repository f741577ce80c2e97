// The fields of an executable's tables that hold addresses, beside the references the reader
// lists: what the predictor (predict.h) also reads moved.
#pragma once

#include "delta/exe.h"
#include "delta/predict.h"

#include <cstdint>

/// Bytes of an ELF64 symbol table's entry.
constexpr uint64_t MD_ELF64_SYMBOL_ENTRY = 24;

/// Where a target without bytes in the file (bss) is taken to move: with the last byte the file
/// holds of its section, or the byte before the section's place in the file; MD_EXE_NO_OFFSET
/// when no section holds the address.
uint64_t mdPredictAnchor(const mdExeImage& image, uint64_t address);

/// Adds to items (*count of them, at most capacity in all) the fields of the
/// source's tables that hold addresses, in this order: the ELF relocation tables' address fields
/// and symbol indices, the symbol values, the unwind index, the unwind entries, the PE function
/// table. Items are in the reader's form, unsorted.
void mdPredictTableFields(const mdPredictor& p, mdExeReference* items, uint64_t* count, uint64_t capacity);
