// Adds the CA certificates of a PEM file to the local machine's "Root" store of the
// Windows system it runs on (for the tests: a Wine prefix of their own, never the
// machine's own trust store).
//   ImportCa.exe ca.pem
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ImportCa.exe ca.pem\n");
        return 2;
    }
    // Read in binary so the PEM bytes reach CryptStringToBinaryA unchanged.
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "ImportCa: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string pem;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) pem.append(buffer, n);
    std::fclose(f);

    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!root) {
        std::fprintf(stderr, "ImportCa: cannot open the Root store (%lu)\n", GetLastError());
        return 1;
    }
    int added = 0;
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    // Each search resumes after the current BEGIN marker. A BEGIN with no END after it stops the
    // loop, and text between blocks is ignored.
    for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
        const size_t stop = pem.find(end, at);
        if (stop == std::string::npos) break;
        const std::string one = pem.substr(at, stop + end.size() - at);
        DWORD size = 0;
        // The first call, with a null buffer, only yields the decoded size. A block that does not
        // decode is skipped.
        if (!CryptStringToBinaryA(one.c_str(), static_cast<DWORD>(one.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                  nullptr, nullptr))
            continue;
        std::string der(size, '\0');
        CryptStringToBinaryA(one.c_str(), static_cast<DWORD>(one.size()), CRYPT_STRING_BASE64HEADER,
                             reinterpret_cast<BYTE*>(&der[0]), &size, nullptr, nullptr);
        // With REPLACE_EXISTING, re-importing a CA already in the store still succeeds and counts
        // as added.
        if (CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            ++added;
        else
            std::fprintf(stderr, "ImportCa: certificate refused (%lu)\n", GetLastError());
    }
    CertCloseStore(root, 0);
    std::printf("ImportCa: %d certificate(s) added\n", added);
    // Exit 1 when nothing was added, which includes a file with no certificate block.
    return added > 0 ? 0 : 1;
}
