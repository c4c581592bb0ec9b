// What the read-back commands (read, extract, write-image) share with download and batch: the
// --verify option with its two depths, and the --read-depth option.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "download/Verify.h"

namespace qv::cli {

// "--verify" alone reads back a sample, "--verify=full" every byte written. The parser wants a
// value for an option that may have one: a bare --verify is given "sample".
QStringList WithVerifyValue(const QStringList& args);
void AddVerifyOption(QCommandLineParser& parser, const char* help);
// Whether --verify was given and how deep; false with the reason for another value.
bool ReadVerifyOption(const QCommandLineParser& parser, bool* verify, VerifyScope* scope,
                      QString* why);

void AddReadDepthOption(QCommandLineParser& parser);
// --read-depth, or the default; false with the reason for a value out of range.
bool ReadDepthOption(const QCommandLineParser& parser, uint32_t* depth, QString* why);

}  // namespace qv::cli
