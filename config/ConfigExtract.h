// The configuration sector a module holds, turned back into what the window keeps: the keys of
// the settings file and the rows of a key file, such that Set, given them, writes the same
// sector again. Window-free: the command line extracts a module with it.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "config/ConfigRecord.h"

namespace qv {

// The part of the configuration sector Set writes: records, blocks, key entries.
constexpr uint32_t kConfigSectorUsed = kKeyTableAddress + 8 * kKeyEntries;

struct ExtractedConfig {
  bool configured = false;  // the sector holds a configuration record
  // Every key the window saves, in its save order, then "PARITY".
  QList<QPair<QString, QString>> settings;
  bool wireless = false;     // the record says the key table is in use: a key file goes with it
  std::vector<KeyRow> keys;  // entries 1 .. 64
  QStringList notes;         // what the settings file cannot say, or what looks damaged
  // What a download must set beside the settings file for the same record ("ID=0"): the
  // device IDs the file's list lacks.
  QStringList sets;
};

// sector: the module's bytes from 0x000000 on, kConfigSectorUsed of them. model: the model the
// module is (the settings file's "TYPE"; empty for none of the list), deviceVersion its
// firmware, port the port it was read on ("COM").
ExtractedConfig ExtractConfig(const Bytes& sector, const QString& model, uint8_t deviceVersion,
                              const QString& port);

// Writes the settings file as the window writes a new one (its keys in its save order), whole:
// an old file at path is replaced only once the new one is complete.
bool WriteExtractedSettings(const QString& path, const ExtractedConfig& config, QString* error);
// The key file of the key table, as the wireless key window saves a new one, the same way.
bool WriteExtractedKeys(const QString& path, const ExtractedConfig& config, QString* error);

}  // namespace qv
