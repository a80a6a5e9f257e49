#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The values that firmware files are made with. They must equal those of the units'
// firmware build tool, so they are kept here and nowhere else. Never print or log the secret.
namespace hvnfirmwarekeys
{
constexpr size_t labelSize = 9;
constexpr size_t secretSize = 32;

// "HVNFW-MAC" and "HVNFW-ENC".
const std::array<juce::uint8, labelSize>& authenticationLabel();
const std::array<juce::uint8, labelSize>& encryptionLabel();

// The built-in secret, or the 64 hex digits of HVN_FIRMWARE_SECRET when that variable holds them.
std::array<juce::uint8, secretSize> secret();
} // namespace hvnfirmwarekeys
