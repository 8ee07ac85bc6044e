// The Cryptoki types, from p11-kit's copy of the standard header.
#pragma once
#include <p11-kit/pkcs11.h>
