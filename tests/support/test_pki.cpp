/*
 * Makes PEM files by running certtool twice for each certificate, once for a new key and once to
 * sign. MakeCa and Issue turn the fields into template text, then differ in the usage lines they
 * add and the CA they hand to Make, which does the runs. The files of one certificate share a
 * stem, so names within a folder must differ.
 */
#include "tests/support/test_pki.h"

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "tests/support/spawn_logged.h"

namespace pendrake {

namespace {

// certtool's form of a date, in UTC whatever the test's time zone.
std::string DateText(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  // The text takes 23 characters for a four-digit year, as in 1970-01-01 00:00:00 UTC for 0, so it
  // fits with its terminator.
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

std::string TemplateLines(const CertificateFields& fields) {
  std::ostringstream lines;
  lines << "cn = \"" << fields.common_name << "\"\n"
        << "activation_date = \"" << DateText(fields.not_before) << "\"\n"
        << "expiration_date = \"" << DateText(fields.not_after) << "\"\n";
  for (const std::string& name : fields.dns_names)
    lines << "dns_name = \"" << name << "\"\n";
  for (const std::string& address : fields.ip_addresses)
    lines << "ip_address = \"" << address << "\"\n";
  return lines.str();
}

// A file that cannot be opened reads as an empty string, so the error then holds only its prefix.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string CerttoolPath() {
  return ::access("/usr/bin/certtool", X_OK) == 0 ? "/usr/bin/certtool" : "";
}

std::optional<PemPair> TestPki::MakeCa(const std::string& name, const CertificateFields& fields,
                                       std::string& error) const {
  return Make(name, TemplateLines(fields) + "ca\ncert_signing_key\n", nullptr, error);
}

std::optional<PemPair> TestPki::Issue(const std::string& name, const CertificateFields& fields,
                                      const PemPair& ca, std::string& error) const {
  return Make(name, TemplateLines(fields) + "tls_www_server\nsigning_key\nencryption_key\n", &ca,
              error);
}

std::optional<PemPair> TestPki::Make(const std::string& name, const std::string& template_lines,
                                     const PemPair* ca, std::string& error) const {
  const std::string stem = folder_ + "/" + name;
  const PemPair made{stem + ".pem", stem + ".key"};
  const std::string log = stem + ".log";
  // The unnamed stream closes at the end of this statement, so the template is written out before
  // certtool reads it.
  std::ofstream(stem + ".tmpl") << template_lines;
  const std::string certtool = CerttoolPath();
  if (RunLogged({certtool, "--generate-privkey", "--key-type=ecdsa", "--outfile", made.key}, log,
                30) != 0) {
    error = "certtool made no key: " + ReadAll(log);
    return std::nullopt;
  }
  std::vector<std::string> args = {certtool,       "--load-privkey", made.key,        "--template",
                                   stem + ".tmpl", "--outfile",      made.certificate};
  // Position 1 is just after the program path. Without a CA the new key signs its own certificate;
  // with one, the CA's key signs it.
  if (ca == nullptr)
    args.insert(args.begin() + 1, "--generate-self-signed");
  else
    args.insert(args.begin() + 1, {"--generate-certificate", "--load-ca-certificate",
                                   ca->certificate, "--load-ca-privkey", ca->key});
  if (RunLogged(args, log, 30) != 0) {
    error = "certtool made no certificate: " + ReadAll(log);
    return std::nullopt;
  }
  return made;
}

}  // namespace pendrake
