// The NOR flash model: what a sequence of write-enables, erases and page programs leaves in the
// cells, and loading and saving images.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/FlashModel.h"

namespace qv {
namespace {

// 64 KiB, so valid addresses are 0x0000 to 0xFFFF. The cases below treat it as sixteen 4096-byte
// sectors and 256-byte pages.
constexpr uint32_t kSize = 64 * 1024;

// One operation of a case. address, data and want are used only by Erase and Program; want
// defaults to Ok.
struct Step {
  enum Op { Enable, Erase, Program, PowerCycle } op;
  uint32_t address = 0;
  Bytes data = {};
  FlashResult want = FlashResult::Ok;
};

// Bytes expected at an address after all of a case's steps have run.
struct Expect {
  uint32_t address;
  Bytes bytes;
};

struct NorCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Expect> expect;
};

Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }

// In the first case, the erase at 0x1ABC rounds down to 0x1000 and sets 0x1000 to 0x1FFF to FF,
// including the bytes at 0x1F00. The zeros at 0x0FFF and 0x2000, just outside the sector, survive.
const NorCase kNorCases[] = {
    {"erase sets the whole sector to FF, rounding the address down, and nothing else",
     {{Step::Enable},
      {Step::Program, 0x0FFF, {0x00}},
      {Step::Enable},
      {Step::Program, 0x1000, {0x00}},
      {Step::Enable},
      {Step::Program, 0x1F00, {0x11, 0x22}},
      {Step::Enable},
      {Step::Program, 0x2000, {0x00}},
      {Step::Enable},
      {Step::Erase, 0x1ABC}},
     {{0x0FFF, {0x00}}, {0x1000, Filled(4096, 0xFF)}, {0x2000, {0x00}}}},
    {"programming only clears bits",
     {{Step::Enable},
      {Step::Program, 0x0100, {0xF0, 0xFF}},
      {Step::Enable},
      {Step::Program, 0x0100, {0x3C, 0x0F}}},
     {{0x0100, {0x30, 0x0F}}}},
    {"a page program wraps inside its page",
     {{Step::Enable}, {Step::Program, 0x01FE, {1, 2, 3, 4}}},
     {{0x01FE, {1, 2}}, {0x0100, {3, 4, 0xFF}}, {0x0200, {0xFF}}}},
    {"more than a page wraps over its own start",
     {{Step::Enable},
      {Step::Program, 0x0300, Bytes(256, 0xF0)},
      {Step::Enable},
      {Step::Program, 0x0380, Bytes(257, 0x0F)}},
     {{0x0300, Bytes(256, 0x00)}, {0x0400, {0xFF}}}},
    {"program without write-enable is ignored",
     {{Step::Program, 0x0100, {0x00}, FlashResult::NotEnabled}},
     {{0x0100, {0xFF}}}},
    {"erase without write-enable is ignored",
     {{Step::Enable},
      {Step::Program, 0x0100, {0x00}},
      {Step::Erase, 0x0000, {}, FlashResult::NotEnabled}},
     {{0x0100, {0x00}}}},
    {"each program uses up the latch",
     {{Step::Enable},
      {Step::Program, 0x0100, {0x0F}},
      {Step::Program, 0x0101, {0x00}, FlashResult::NotEnabled}},
     {{0x0100, {0x0F, 0xFF}}}},
    {"each erase uses up the latch",
     {{Step::Enable},
      {Step::Program, 0x1000, {0x00}},
      {Step::Enable},
      {Step::Erase, 0x0000},
      {Step::Erase, 0x1000, {}, FlashResult::NotEnabled}},
     {{0x1000, {0x00}}}},
    {"a power cycle drops the latch",
     {{Step::Enable}, {Step::PowerCycle}, {Step::Program, 0x0100, {0x00}, FlashResult::NotEnabled}},
     {{0x0100, {0xFF}}}},
    {"addresses beyond the flash are refused and use up the latch",
     {{Step::Enable},
      {Step::Program, kSize, {0x00}, FlashResult::OutOfRange},
      {Step::Program, 0x0000, {0x00}, FlashResult::NotEnabled},
      {Step::Enable},
      {Step::Erase, 0xFFFFFF, {}, FlashResult::OutOfRange},
      {Step::Enable},
      {Step::Program, kSize - 1, {0x5A}}},
     {{kSize - 2, {0xFF, 0x5A}}, {0x0000, {0xFF}}}},
    {"an erase beyond the flash uses up the latch like one inside it",
     {{Step::Enable},
      {Step::Program, 0x0100, {0x00}},
      {Step::Enable},
      {Step::Erase, kSize, {}, FlashResult::OutOfRange},
      {Step::Erase, 0x0000, {}, FlashResult::NotEnabled},
      {Step::Program, 0x0200, {0x00}, FlashResult::NotEnabled}},
     {{0x0100, {0x00}}, {0x0200, {0xFF}}}},
};

// Each case gets a fresh FlashModel, so neither cells nor the write-enable latch carry over
// between cases. Programming ANDs new data into the cells: 0xF0 then 0x3C leaves 0x30.
TEST(FlashModel, NorRules) {
  for (const NorCase& c : kNorCases) {
    SCOPED_TRACE(c.name);
    FlashModel flash(kSize);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // Nested traces make a failure name both the case and the step index.
      SCOPED_TRACE("step " + std::to_string(i));
      switch (s.op) {
        case Step::Enable:
          flash.WriteEnable();
          break;
        case Step::PowerCycle:
          flash.PowerCycle();
          break;
        case Step::Erase:
          EXPECT_EQ(flash.EraseSector(s.address), s.want);
          break;
        case Step::Program:
          // In the page-wrap case, 4 bytes at 0x01FE put 1 and 2 at 0x01FE and 0x01FF, then 3 and
          // 4 at 0x0100 and 0x0101. 257 bytes at 0x0380 wrap all over page 0x0300, and each byte
          // ANDs 0xF0 with 0x0F to give 0x00.
          EXPECT_EQ(flash.Program(s.address, s.data.data(), s.data.size()), s.want);
          break;
      }
    }
    for (const Expect& e : c.expect) {
      EXPECT_EQ(flash.Read(e.address, e.bytes.size()), e.bytes) << "at " << e.address;
    }
  }
}

// Reads past the end return 0xFF instead of failing. At kSize-2, five bytes give the two
// programmed ones and three FF. 0xFFFFFFFF checks an address whose end passes 2^32.
TEST(FlashModel, ReadsBeyondTheEndAreFF) {
  FlashModel flash(kSize);
  flash.WriteEnable();
  const Bytes last = {0x01, 0x02};
  ASSERT_EQ(flash.Program(kSize - 2, last.data(), last.size()), FlashResult::Ok);
  EXPECT_EQ(flash.Read(kSize - 2, 5), (Bytes{0x01, 0x02, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(flash.Read(0xFFFFFE, 5), Bytes(5, 0xFF));
  EXPECT_EQ(flash.Read(0xFFFFFFFFu, 1), Bytes(1, 0xFF));
}

// Each test gets a private folder from mkdtemp, which writes the real name into tmpl in place.
// TearDown deletes the folder.
class FlashImage : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv_flash_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // The ofstream is a temporary that is closed at the end of the statement, so the file is
  // complete before the next line reads it.
  static void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  static Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator copies every byte without skipping whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string dir_;
};

// A missing image file is not an error: the flash starts fully erased.
TEST_F(FlashImage, MissingFileStartsErased) {
  FlashModel flash(kSize);
  std::string error;
  ASSERT_TRUE(flash.LoadImage(Path("none.bin"), &error)) << error;
  EXPECT_EQ(flash.Contents(), Bytes(kSize, 0xFF));
}

// Three bytes load into cells 0 to 2 and the rest stays FF. SaveImage writes all kSize bytes, so
// the file grows from 3 bytes to 65536, with 0x42 at 0x8000.
TEST_F(FlashImage, ShortFileIsPaddedAndSavedBackWhole) {
  WriteFile(Path("img.bin"), {0x00, 0x11, 0x22});
  FlashModel flash(kSize);
  std::string error;
  ASSERT_TRUE(flash.LoadImage(Path("img.bin"), &error)) << error;
  EXPECT_EQ(flash.Read(0, 4), (Bytes{0x00, 0x11, 0x22, 0xFF}));
  flash.WriteEnable();
  const Bytes data = {0x42};
  flash.Program(0x8000, data.data(), 1);
  ASSERT_TRUE(flash.SaveImage(Path("img.bin"), &error)) << error;
  EXPECT_EQ(ReadFile(Path("img.bin")), flash.Contents());
}

// One byte over size is rejected with an error naming "larger", and the cells keep their erased
// state.
TEST_F(FlashImage, LargerFileIsRefusedNotCut) {
  WriteFile(Path("big.bin"), Bytes(kSize + 1, 0x00));
  FlashModel flash(kSize);
  std::string error;
  EXPECT_FALSE(flash.LoadImage(Path("big.bin"), &error));
  EXPECT_NE(error.find("larger"), std::string::npos) << error;
  EXPECT_EQ(flash.Contents(), Bytes(kSize, 0xFF));
}

// Covers two failures, a missing folder and a read-only one. Root ignores permissions, so the
// second part runs only for other users.
TEST_F(FlashImage, FailedSaveLeavesNoPartialFileAndSaysWhy) {
  FlashModel flash(kSize);
  std::string error;
  EXPECT_FALSE(flash.SaveImage(Path("no/such/dir/img.bin"), &error));
  EXPECT_FALSE(error.empty());
  if (geteuid() != 0) {  // root writes anywhere
    WriteFile(Path("keep.bin"), {0x01});
    // Mode 0500 removes write permission on the folder, so no new file can be created in it.
    // Afterwards keep.bin must still hold 0x01. Permission is restored before the read-back and
    // before TearDown removes the folder.
    ASSERT_EQ(chmod(dir_.c_str(), 0500), 0);
    EXPECT_FALSE(flash.SaveImage(Path("keep.bin"), &error));
    chmod(dir_.c_str(), 0700);
    EXPECT_EQ(ReadFile(Path("keep.bin")), Bytes{0x01});
  }
}

}  // namespace
}  // namespace qv
