#include "ephemeris/EphemerisInput.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "config/InputFile.h"
#include "ephemeris/Fisher.h"
#include "ephemeris/Read.h"
#include "numeric/Extended.h"

namespace covergrid {
namespace {

constexpr std::size_t valueSize = 8;

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

[[noreturn]] void throwTooShort(const std::string& path) {
  throw std::runtime_error("Ephemeris file too short: " + path);
}

// Size in bytes of an open file, leaving it positioned at its start.
std::uint64_t sizeOf(std::ifstream& in) {
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

// A directory or device can open as a stream on some systems; only a regular
// file counts as an ephemeris file.
void requireUsable(const std::ifstream& in, const std::string& path) {
  std::error_code ec;
  if (!in.is_open() || !std::filesystem::is_regular_file(std::filesystem::path(path), ec))
    throw std::runtime_error("Can not find: " + path);
}

// Opened only when it is a regular file: a FIFO would block the open, and a
// folder or device is no ephemeris file (requireUsable then refuses it).
std::ifstream openRegular(const std::string& path) { return openRegularFile(path); }

// Reads exactly n bytes into buffer; false when the file ends (or fails) first.
bool readExactly(std::ifstream& in, std::vector<char>& buffer, std::size_t n) {
  in.read(buffer.data(), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(in.gcount()) == n;
}

// The samples of one block of records, formed and waiting for the sums.
struct SampleBlock {
  std::vector<double> y, x;
  std::size_t count = 0;
};

// Two blocks handed in turn between the thread that reads and forms samples
// and the thread that adds them to the moments, so that block k+1 is read
// while block k is summed. Blocks reach the sums in file order, so every sum
// advances exactly as in one pass.
class BlockHandover {
 public:
  // The block to fill next, once the sums are done with it; nullptr when the
  // summing side has left.
  SampleBlock* toFill() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return left_ || filled_ - summed_ < blocks_.size(); });
    return left_ ? nullptr : &blocks_[filled_ % blocks_.size()];
  }
  void filled() { update([&] { ++filled_; }); }
  // The reading side ends, after its last block or with its error.
  void finish(std::exception_ptr error = nullptr) {
    update([&] {
      finished_ = true;
      error_ = error;
    });
  }

  // The next filled block, nullptr after the last one; rethrows the reading
  // side's error once the blocks before it are summed.
  SampleBlock* toSum() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ || summed_ < filled_; });
    if (summed_ < filled_) return &blocks_[summed_ % blocks_.size()];
    if (error_) std::rethrow_exception(error_);
    return nullptr;
  }
  void summed() { update([&] { ++summed_; }); }
  // The summing side leaves (also early, by an exception): the reader stops.
  void leave() { update([&] { left_ = true; }); }

 private:
  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<SampleBlock, 2> blocks_;
  std::size_t filled_ = 0, summed_ = 0;
  bool finished_ = false, left_ = false;
  std::exception_ptr error_;
};

}  // namespace

std::uint32_t sampleCountOf(std::uint64_t size, const std::string& path) {
  const std::uint64_t n = size / recordSize;
  if (n > maxSampleCount) throw std::runtime_error("Ephemeris file too large: " + path);
  return static_cast<std::uint32_t>(n);
}

std::uint64_t angleValueIndex(std::uint64_t valueCount) {
  if (valueCount < 2) return valueCount;
  return 1 + 3 * ((valueCount - 2) / 3);
}

double cosineOfAngle(double theta) { return toDouble(std::cos(ext(theta))); }

double seriesScale(std::uint32_t sampleCount) {
  return toDouble(Extended(1000) / Extended(sampleCount));
}

void formSamples(const unsigned char* ssb, const unsigned char* det, std::size_t count,
                 double scale, double cosAngle, double* y, double* x) {
  const Extended c = ext(cosAngle), f = ext(scale);
  for (std::size_t i = 0; i < count; ++i, ssb += recordSize, det += recordSize) {
    const Extended xSsb = ext(decodeDouble(ssb)), ySsb = ext(decodeDouble(ssb + valueSize));
    const Extended xDet = ext(decodeDouble(det)), yDet = ext(decodeDouble(det + valueSize));
    y[i] = toDouble((ySsb / c + c * yDet) * f);
    x[i] = toDouble((xSsb + xDet) * f);
  }
}

EphemerisSeries seriesFromBytes(std::string_view ssb, std::string_view det,
                                std::string_view detSsb, const EphemerisPaths& paths) {
  const std::uint64_t values = detSsb.size() / valueSize;
  const std::uint64_t at = angleValueIndex(values);
  const double theta = at < values ? decodeDouble(bytesOf(detSsb) + at * valueSize) : 0.0;

  const std::uint32_t n = sampleCountOf(ssb.size(), paths.ssb);
  if (det.size() / recordSize < n) throwTooShort(paths.det);

  EphemerisSeries s{Series(n), Series(n), n, cosineOfAngle(theta)};
  formSamples(bytesOf(ssb), bytesOf(det), n, seriesScale(n), s.cosAngle, s.seriesY.data(),
              s.seriesX.data());
  return s;
}

EphemerisMoments readEphemerisFiles(const EphemerisPaths& paths, bool withPhase, bool higherMoments) {
  std::ifstream ssb = openRegular(paths.ssb);
  std::ifstream det = openRegular(paths.det);
  std::ifstream detSsb = openRegular(paths.detSsb);
  requireUsable(ssb, paths.ssb);
  requireUsable(det, paths.det);
  requireUsable(detSsb, paths.detSsb);

  // Only one value of PathDetSSB matters: read just that one.
  const std::uint64_t values = sizeOf(detSsb) / valueSize;
  const std::uint64_t at = angleValueIndex(values);
  double theta = 0.0;
  if (at < values) {
    std::vector<char> value(valueSize);
    detSsb.seekg(static_cast<std::streamoff>(at * valueSize));
    if (!readExactly(detSsb, value, valueSize)) throw std::runtime_error("Can't read: " + paths.detSsb);
    theta = decodeDouble(reinterpret_cast<const unsigned char*>(value.data()));
  }

  const std::uint32_t n = sampleCountOf(sizeOf(ssb), paths.ssb);
  if (sizeOf(det) / recordSize < n) throwTooShort(paths.det);
  const double cosAngle = cosineOfAngle(theta), scale = seriesScale(n);
  MomentSums sums(n, higherMoments);
  std::optional<PhaseSeriesBuilder> phase;
  if (withPhase && n >= 5) phase.emplace(n);
  const auto take = [&](const SampleBlock& b) {
    sums.add(b.y.data(), b.x.data(), b.count);
    if (phase) phase->add(b.y.data(), b.x.data(), b.count);
  };
  std::vector<char> ssbBlock(std::min<std::size_t>(n, blockRecords) * recordSize);
  std::vector<char> detBlock(ssbBlock.size());
  // Reads the records from sample `done` on into block b and forms its samples.
  const auto fill = [&](SampleBlock& b, std::size_t done) {
    b.count = std::min<std::size_t>(n - done, blockRecords);
    b.y.resize(b.count);
    b.x.resize(b.count);
    if (!readExactly(ssb, ssbBlock, b.count * recordSize)) throwTooShort(paths.ssb);
    if (!readExactly(det, detBlock, b.count * recordSize)) throwTooShort(paths.det);
    formSamples(reinterpret_cast<const unsigned char*>(ssbBlock.data()),
                reinterpret_cast<const unsigned char*>(detBlock.data()), b.count, scale, cosAngle,
                b.y.data(), b.x.data());
  };
  BlockHandover handover;
  const auto reader = [&] {
    try {
      for (std::size_t done = 0; done < n;) {
        SampleBlock* b = handover.toFill();
        if (!b) return;
        fill(*b, done);
        done += b->count;
        handover.filled();
      }
      handover.finish();
    } catch (...) {
      handover.finish(std::current_exception());
    }
  };
  std::thread readerThread;
  if (n > blockRecords) {
    try {
      readerThread = std::thread(reader);
    } catch (const std::system_error&) {
      // no second thread to be had: read and sum in turn
    }
  }
  if (!readerThread.joinable()) {
    SampleBlock b;
    for (std::size_t done = 0; done < n; done += b.count) {
      fill(b, done);
      take(b);
    }
  } else {
    struct Join {
      BlockHandover& handover;
      std::thread& thread;
      ~Join() {
        handover.leave();
        thread.join();
      }
    } join{handover, readerThread};
    while (SampleBlock* b = handover.toSum()) {
      take(*b);
      handover.summed();
    }
  }
  EphemerisMoments result{sums.moments(), n, cosAngle, std::nullopt};
  if (phase) result.phase = phase->finish();
  return result;
}

void Read::readEphemeris() {
  const GridSettings& s = *settings;
  EphemerisMoments input = readEphemerisFiles(
      {s[PathSSB].textValue, s[PathDet].textValue, s[PathDetSSB].textValue}, s.exactCovering(),
      !s.directed() && s.spindowns() >= 2);
  moments = std::move(input.moments);
  phase = std::move(input.phase);
  sampleCount = input.sampleCount;
  cosAngle = input.cosAngle;
}

}  // namespace covergrid
