#pragma once
// Notes when it goes: held in a coroutine's frame, it tells a test that the task was
// destroyed (with its context) rather than resumed.

namespace tesmari::test_support {

class GoneMarker {
 public:
  explicit GoneMarker(bool& gone) : gone_(gone) {}
  ~GoneMarker() { gone_ = true; }
  GoneMarker(const GoneMarker&) = delete;
  GoneMarker& operator=(const GoneMarker&) = delete;

 private:
  bool& gone_;
};

}  // namespace tesmari::test_support
