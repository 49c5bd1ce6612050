// The keys a profile shares with the script on the site: the link secret that signs each
// recipient's unsubscribe link, and the key pair whose public half the script seals records with.
// Both are made here, kept in the data folder readable by the owner alone, and pasted into the
// script's configuration as the lines `ConfigLines` gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/data_folder.h"

namespace listora {

std::string LinkSecretFileName(std::string_view profileId);  // ID + "_link.key"
std::string SealKeyFileName(std::string_view profileId);     // ID + "_seal.key"
std::string ReportKeyFileName(std::string_view profileId);   // ID + "_report.key"

// The profile's link secret (32 bytes), made on first use. Throws FileError.
std::string LinkSecretOf(const DataFolder& folder, std::string_view profileId);
// The secret when it exists, the empty text otherwise.
std::string ExistingLinkSecret(const DataFolder& folder, std::string_view profileId);

// The key that signs each letter's Message-ID and VERP address (32 bytes), made on first use.
// Unlike the link secret it never leaves this machine, so that nobody who learns what the site
// holds can make a report about one of our letters. Throws FileError.
std::string ReportKeyOf(const DataFolder& folder, std::string_view profileId);

// Fields sealed into one link token that the script opens with the same secret: the fields joined
// by line feeds, encrypted and authenticated with keys derived from the secret (a synthetic IV of
// 16 bytes, an HMAC of the fields, then the fields XORed with an HMAC-SHA256 key stream), in
// url-safe base64 without padding. The same fields give the same token. A link carrying it names
// nobody in the clear, so no access log of the site learns the address.
std::string SealedToken(std::string_view secret, const std::vector<std::string>& fields);
// The fields of a token made with the secret; nothing when it was not.
std::optional<std::vector<std::string>> OpenSealedToken(std::string_view secret, std::string_view token);

// The token of a recipient's unsubscribe link: "unsubscribe", the profile ID and the address
// sealed with the profile's link secret; the script unsubscribes nobody without one.
std::string UnsubscribeToken(std::string_view secret, std::string_view profileId, std::string_view address);
// The token of a test letter's unsubscribe link: "test-unsubscribe" and the profile ID, no
// address. The script answers it with a page that says it is a test and changes nothing.
std::string TestUnsubscribeToken(std::string_view secret, std::string_view profileId);

// The sealing keys of a profile. `on`: the script is to seal what it stores; the keys stay when
// sealing is turned off, for what the site sealed before.
struct SealKeys {
    bool on = false;
    std::string publicKey, secretKey;  // raw bytes, 32 each; empty when none were made
    bool exist() const { return !publicKey.empty(); }
};
// The key file's text: "on" or "off", the public key and the secret key in base64, a line
// each. Keys that are not there or not whole give no keys.
SealKeys ParseSealKeys(std::string_view text);
SealKeys LoadSealKeys(const DataFolder& folder, std::string_view profileId);
// Turns sealing on or off, making the key pair when there is none. Throws FileError.
SealKeys SetSealing(const DataFolder& folder, std::string_view profileId, bool on);

// True for an item the script sealed: standard base64 of at least a sealed box's overhead. A
// record holds "=" before its end and an address holds "@", so neither ever looks sealed.
bool LooksSealed(std::string_view item);
// The text inside a sealed item; nothing when it is not one or the keys do not open it.
std::optional<std::string> OpenSealed(std::string_view item, const SealKeys& keys);

// The lines for the script's configuration: its own address (the profile's script URL, from which
// it builds the links of its mails and the actions of its pages), the link secret, and the public
// key when sealing is on. Makes the link secret when it is missing.
std::string ConfigLines(const DataFolder& folder, std::string_view profileId, std::string_view scriptUrl = {});
// The same lines as a whole listora.config.php that PHP runs as it is: "<?php" first, so that the
// web server never sends the secrets as text.
std::string ConfigFile(const DataFolder& folder, std::string_view profileId, std::string_view scriptUrl = {});

}  // namespace listora
