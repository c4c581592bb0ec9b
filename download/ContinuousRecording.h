// Continuous recording: every file of the list into the module, one numbered segment each,
// in list order. It erases the segment index, writes the header entry, streams each file's
// data in blocks that never cross a 256-byte page (erasing each 4096-byte sector as the write
// address enters it), writes each segment's index entry, and marks the unused numbers empty.
//
// Window-free: it drives a session and tells an observer what to show.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "link/Session.h"

namespace qv {

struct RecordingFile {
  QString path;           // full path
  QString name;           // as the list shows it
  uint32_t lengthMs = 0;  // playing time, which paces the download outside batch mode
};

struct RecordingRequest {
  std::vector<RecordingFile> files;  // list order = segment order
  QString model;                     // the model text: "HCX" has twice the memory
  bool lowSpeed = false;             // 32-byte first blocks instead of 240
  // Batch mode: the configuration first; an unconfirmed erase aborts, so that the module is
  // sought again and written afresh. Otherwise a lost erase reply is only logged, and the run
  // stops when the module has stopped answering.
  bool batch = false;
  bool pace = true;  // wait for each file's playing time (the PC plays it meanwhile)
};

// Highest end address of a segment for the model.
uint32_t MemoryLimitFor(const QString& model);

// "文件： a.wav", blanks up to 28 bytes (counted as the module-era Chinese code page counts
// them: two per Chinese character), then the segment number and the playing time.
QString RecordingLogLine(const QString& name, int segment, uint32_t lengthMs);
// Bytes of the text in that code page.
int GbkByteLength(const QString& text);

// What the log says when the module stopped answering during a recording.
QString ModuleStoppedText(uint32_t sector);

class RecordingObserver {
 public:
  virtual ~RecordingObserver() = default;
  // Before anything is sent.
  virtual void RecordingStarting() {}
  // Batch mode: the configuration goes in before the audio. Refused: the controls hold
  // something the module cannot take; NotConfirmed: the module does not hold it. Either way
  // nothing more is sent to this module.
  enum class ConfigStep { Confirmed, Refused, NotConfirmed };
  virtual ConfigStep SetBeforeDownload() { return ConfigStep::Confirmed; }
  // The log is cleared and the start button disabled.
  virtual void RecordingRunning() {}
  virtual void LogLine(const QString& /*line*/) {}
  virtual void Progress(uint32_t /*percent*/) {}
  // File index is about to go in: select it and, outside batch mode, play it. The pacing
  // starts when this returns.
  virtual void FileStarting(int /*index*/) {}
  // The selection moves on to index (equal to the file count after the last file).
  virtual void FileSelected(int /*index*/) {}
  // A file the module cannot play: the text of the message box.
  virtual void Refused(const QString& /*path*/, const QString& /*message*/,
                       const QString& /*reason*/) {}
};

struct RecordingResult {
  enum class Ending {
    Complete,           // every file went through (refused ones aside)
    Stopped,            // StopFlag: the stop button, a release, a batch switch-off
    EraseNotConfirmed,  // batch mode: the module did not confirm a sector erase
    SetRefused,         // batch mode: the configuration could not be sent; nothing was
    ModuleStopped,      // two erases in a row went unanswered: nothing more was sent
    PortFailed,         // a write failed: nothing more was sent
    SetNotConfirmed,    // batch mode: the module does not hold its configuration
  };
  Ending ending = Ending::Complete;
  uint32_t stoppedAt = 0;  // ModuleStopped: the first sector of the unanswered erases
  int segments = 0;        // index entries written for files
  int refused = 0;
  int cut = 0;              // stored only in part: the memory was full
  int leftOut = 0;          // not stored: the memory was full, or past the 255th file
  uint64_t audioBytes = 0;  // data bytes sent, padding of last pages included
  // Sends that did not reach the line (closed port, failing writes), and the first cause.
  uint32_t writeFailures = 0;
  QString firstWriteFailure;
};

class ContinuousRecording {
 public:
  ContinuousRecording(Session& session, RecordingObserver& observer)
      : session_(session), observer_(observer) {}

  RecordingResult Run(const RecordingRequest& request);

  // One file as segment index + 1; false when it was refused.
  bool DownloadAudioFile(uint8_t index, const RecordingFile& file);

  uint32_t WriteAddress = kAudioBase;
  uint32_t MemoryLimit = 0x7FFFFF;

 private:
  void SendBlock(uint32_t address, const uint8_t* data, uint32_t length);
  // After a sector's erase frame (and its first block) and the first wait: waits for the
  // reply and decides whether the run goes on. False when it ends here (result_.ending says
  // why); a failed write ends it at once, without waiting.
  bool ConfirmErase(uint32_t sector);
  // A write failed: the run ends as PortFailed. True when it has.
  bool LineFailed();
  // Endings after which nothing more is sent.
  bool Ended() const;
  RecordingResult Finish();

  Session& session_;
  RecordingObserver& observer_;
  RecordingRequest request_;
  RecordingResult result_;
  int unanswered_ = 0;           // erases in a row given up on with no erase reply between
  uint32_t unansweredFrom_ = 0;  // the first of them
  uint32_t repliesSeen_ = 0;     // the session's erase reply count at the last look
};

}  // namespace qv
