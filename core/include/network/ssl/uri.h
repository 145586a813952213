// The addresses of certificates and certificate stores. The rules are simpler than those of RFC 3986: nothing is
// normalised, a text without a scheme is a file path, and the '/' that ends the authority is no part of the path.
// Behind a scheme, "%25", "%3F" and "%23" in the path stand for '%', '?' and '#', which a file's name may hold; no
// other escape is decoded, and no other part.
//
//   "file:///certs/a.pem#0A1B"    path "certs/a.pem", which is relative; fragment "0A1B"
//   "file:////etc/certs/"         path "/etc/certs/"
//   "file:///a%3Fb%20c"           path "a?b%20c"
//   "/etc/certs/"                 scheme "file", path "/etc/certs/"
#pragma once

#include <common/types.h>

#include <memory>

namespace Network
{

using ::String;

/// The parts other than the path never hold their own delimiters. They live as long as the object.
class Uri
{
public:
  virtual const String& Scheme() const = 0;
  virtual const String& Authority() const = 0;
  virtual const String& Path() const = 0;
  virtual const String& Query() const = 0;
  virtual const String& Fragment() const = 0;
  /// The whole text, as it was given.
  virtual String ToString() const = 0;
  /// If there is a fragment, drops it and cuts the text at its first '#'.
  virtual void RemoveFragment() = 0;
  virtual std::unique_ptr<Uri> Clone() const = 0;
  virtual ~Uri() = default;
};

/// Throws URI_INVALID when a scheme is not followed by "//". A single letter before the ':' is a drive, not a scheme.
std::unique_ptr<Uri> CreateUri(const char16_t* text);

/// "file:///" and a path, escaped so that CreateUri gives the same path back.
std::unique_ptr<Uri> CreateFileUri(const String& path);

} // namespace Network
