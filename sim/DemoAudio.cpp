#include "sim/DemoAudio.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
void PutTag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

}  // namespace

std::vector<uint8_t> MakeWav(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample,
                             const std::vector<uint8_t>& data) {
  const uint32_t blockAlign = channels * ((bitsPerSample + 7) / 8);
  std::vector<uint8_t> v;
  v.reserve(44 + data.size());
  PutTag(v, "RIFF");
  Put32(v, static_cast<uint32_t>(36 + data.size()));
  PutTag(v, "WAVE");
  PutTag(v, "fmt ");
  Put32(v, 16);
  Put16(v, 1);  // PCM
  Put16(v, channels);
  Put32(v, sampleRate);
  Put32(v, sampleRate * blockAlign);
  Put16(v, blockAlign);
  Put16(v, bitsPerSample);
  PutTag(v, "data");
  Put32(v, static_cast<uint32_t>(data.size()));
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

std::vector<uint8_t> MakeToneWav(uint32_t sampleRate, uint16_t bitsPerSample, double hz,
                                 uint32_t ms) {
  const uint32_t samples = static_cast<uint32_t>(uint64_t{sampleRate} * ms / 1000);
  std::vector<uint8_t> data;
  const double kPi = 3.14159265358979323846;
  for (uint32_t i = 0; i < samples; ++i) {
    // Short fades keep the tone free of clicks.
    const double fade = std::fmin(1.0, std::fmin(i, samples - i) / (sampleRate * 0.01));
    const double s = 0.5 * fade * std::sin(2 * kPi * hz * i / sampleRate);
    if (bitsPerSample == 8) {
      data.push_back(static_cast<uint8_t>(128 + std::lround(s * 127)));
    } else {
      const int16_t x = static_cast<int16_t>(std::lround(s * 32767));
      Put16(data, static_cast<uint16_t>(x));
    }
  }
  return MakeWav(1, sampleRate, bitsPerSample, data);
}

bool WriteDemoAudio(const std::string& folder, std::string* error) {
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = folder + ": " + std::strerror(errno);
    return false;
  }
  struct Demo {
    const char* name;
    uint32_t rate;
    uint16_t bits;
    double hz;
    uint32_t ms;
  };
  const Demo demos[] = {
      {"01_welcome.wav", 11025, 16, 440.0, 1200},
      {"02_door_open.wav", 22050, 16, 660.0, 800},
      {"03_beep.wav", 11025, 8, 880.0, 400},
  };
  for (const Demo& d : demos) {
    const std::string path = folder + "/" + d.name;
    const std::vector<uint8_t> wav = MakeToneWav(d.rate, d.bits, d.hz, d.ms);
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(wav.data(), 1, wav.size(), f) == wav.size();
    if (f && std::fclose(f) != 0) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (!ok) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace qv
