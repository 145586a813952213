// Makes a text unreadable at a glance, as Base64 characters, and readable again.
//
//   const String stored = Serialization::Obscure(text);
//
// OBSCURING IS NOT ENCRYPTION. The key lies in the module, so whoever has the module can undo it; equal beginnings of
// two texts give equal beginnings of the results; and nothing detects tampering. Do not rely on it to keep a secret.
//
// Only builds with the same KORVANE_OBSCURER_KEY and KORVANE_OBSCURER_IV read each other's results.
// Any thread may call all of this.
#pragma once

#include <common/types.h>

#include <memory>

namespace Serialization
{

class Obscurer
{
public:
  virtual ~Obscurer() = default;

  virtual String Obscure(const String& text) = 0;
  /// Never fails: what was not obscured by this build gives an empty or a garbled text. White space is skipped.
  virtual String Unobscure(const String& text) = 0;

  /// The results are as long as the inputs.
  virtual Common::Bytes EncryptBytes(const Common::Bytes& bytes) = 0;
  virtual Common::Bytes DecryptBytes(const Common::Bytes& bytes) = 0;
};

std::unique_ptr<Obscurer> CreateBlowfishObscurer();

/// The calling thread's own obscurer if it has one, and otherwise the process's Blowfish obscurer.
Obscurer& GetCurrentObscurer();

/// Both use the current obscurer.
String Obscure(const String& text);
String Unobscure(const String& text);

} // namespace Serialization
