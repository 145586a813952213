#pragma once

#include <network/ssl/certificate.h>

namespace Network
{

/// An iterator that makes the item of a position only when it is asked for.
template <typename T>
class OnDemandIterator : public CertIterator<T>
{
public:
  void Next() final
  {
    Current.reset();
    if (this->IsValid())
      Advance();
  }

  T* Get() final { return Obtain(); }
  const T* Get() const final { return Obtain(); }

private:
  // Both are called only at a valid position.
  virtual void Advance() = 0;
  virtual std::unique_ptr<T> MakeCurrent() const = 0;

  T* Obtain() const
  {
    if (!Current && this->IsValid())
      Current = MakeCurrent();
    return Current.get();
  }

  mutable std::unique_ptr<T> Current;
};

} // namespace Network
