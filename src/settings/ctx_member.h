// The base of the objects that a context owns (its runtime, its translator of
// logical names, its application-server and browser-client objects). The
// context calls the two hooks when a request begins and ends using it.
#pragma once

class CTX_MEMBER {
 public:
  CTX_MEMBER() = default;
  virtual ~CTX_MEMBER() = default;
  CTX_MEMBER(const CTX_MEMBER&) = delete;
  CTX_MEMBER& operator=(const CTX_MEMBER&) = delete;

  virtual void use_begin() {}
  virtual void use_end() {}
};
