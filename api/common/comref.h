// Owns one reference to a COM object and releases it on every exit. Where the
// platform wants objects released in a given order, their owner says so and
// releases them explicitly.
#pragma once

#include <utility>

template <typename T>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller holds (may be null).
  explicit ComRef(T* adopted) : object_(adopted) {}
  ~ComRef() { reset(); }
  ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // The out-pointer a platform call fills; whatever was held is released
  // first.
  T** put() {
    reset();
    return &object_;
  }

  // Gives the reference to the caller, who releases it.
  T* detach() { return std::exchange(object_, nullptr); }

  void reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};
