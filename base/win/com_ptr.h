#pragma once

#include <unknwn.h>

#include <utility>

namespace zel {

// Owns one COM reference. Movable, not copyable: a second owner takes its own
// reference with share().
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    explicit ComPtr(T* owned) : p_(owned) {}
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what was held first.
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }
    // Gives up ownership: the caller now holds the reference.
    T* detach() { return std::exchange(p_, nullptr); }
    // A second reference to the same object.
    ComPtr share() const {
        if (p_ != nullptr) p_->AddRef();
        return ComPtr(p_);
    }
    // QueryInterface for U into out; the HRESULT of the query.
    template <typename U>
    HRESULT query(ComPtr<U>& out) const {
        out.reset();
        if (p_ == nullptr) return E_POINTER;
        return p_->QueryInterface(__uuidof(U), out.putVoid());
    }

  private:
    T* p_ = nullptr;
};

}  // namespace zel
