// The landing page in a real headless browser: the page and a fixture index are
// served by a small static server, and the browser's DOM after loading is read
// back with --dump-dom.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::TempDir;

// Each test writes its files into a temporary site folder, loads one address from it in the
// browser and compares pieces cut from the dumped DOM with expected strings. SetUp starts the
// server on that folder before the test has written anything, so files are added while it is
// running, and the origin comes from the server's own output. Between does the cutting for that
// output and for the DOM, while QueryValue and Base64 build the addresses the directory link test
// sends and expects. Where Chromium or node is absent the tests are skipped, not failed.
const char kChromium[] = "/usr/bin/chromium";
// Two parent_path() steps lead from tests/landing_page_test.cpp to the folder that holds src/ and
// tests/.
const fs::path kSourceRoot = fs::path(__FILE__).parent_path().parent_path();

// Gives the first executable match in PATH order, or "" if there is none. An unset PATH counts as
// an empty one, and empty entries are passed over instead of standing for the current folder.
std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// Standard Base64 with padding: three bytes form 24 bits, read out as four 6-bit indexes. For
// "hi", n is 2 and v is 0x686900, which gives the indexes 26, 6 and 36 and then one '=': "aGk=".
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned v = 0;
    for (size_t k = 0; k < 3; ++k) {
      // Without the cast, a byte above 0x7F could be sign-extended and overwrite the bits already
      // gathered in v.
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    }
    for (size_t k = 0; k < 4; ++k) {
      // n input bytes need n + 1 characters; the rest of the group of four is padding.
      out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

// `text` percent-encoded for use as a query value.
std::string QueryValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: std::isalnum is undefined for negative values, and c >> 4 must stay
  // within 0 to 15 to index kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      // Encoding '?', '=' and '&' keeps a page address with its own query inside one parameter:
      // "/repo/?x=1" becomes "%2Frepo%2F%3Fx%3D1".
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// The text between `open` and the next `close` in `text`, or "<missing>".
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return "<missing>";
  // The search starts behind `open`, so an empty element gives "" and can be told apart from
  // "<missing>".
  const size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return "<missing>";
  return text.substr(start + open.size(), end - start - open.size());
}

class LandingPageTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the tests can
    // count on page_ and origin_ being filled.
    if (!fs::exists(kChromium)) GTEST_SKIP() << "chromium is not installed at " << kChromium;
    const std::string node = FindInPath("node");
    if (node.empty()) GTEST_SKIP() << "node is not on the PATH";
    page_ = ReadFile((kSourceRoot / "src/assets/index.html").string());
    ASSERT_NE(page_.find("<html"), std::string::npos) << "landing page not found";

    server_ = std::make_unique<ChildProcess>(
        node, std::vector<std::string>{(kSourceRoot / "tests/support/static-server.mjs").string(),
                                       site_.path()});
    ASSERT_TRUE(server_->WaitForOut("listening on")) << server_->Err();
    origin_ = "http://127.0.0.1:" + Between(server_->Out(), "listening on ", "\n");
  }

  // The DOM of `path` on the served site once its scripts have run.
  std::string DumpDom(const std::string& path) {
    // A new profile for each load keeps cache and storage of one page from reaching the next.
    TempDir profile;
    RunResult result = testsupport::Run(
        kChromium,
        {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--user-data-dir=" + profile.path(), "--virtual-time-budget=10000", "--dump-dom",
         origin_ + path});
    // ASSERT_ macros need a function returning void, so these checks record a failure and the
    // caller still gets whatever was dumped.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("</html>"), std::string::npos) << result.err;
    return result.out;
  }

  TempDir site_;
  std::string page_;
  std::string origin_;
  // Declared after site_, so it is destroyed first, while the folder given to the server still
  // exists.
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(LandingPageTest, ShowsTheIndexAsText) {
  site_.Write("repo/index.html", page_);
  // The entry after the null is there to show that it does not reach the list.
  site_.Write("repo/versioning.json",
              R"({"builtWith":{"toolchain":"","types":""},)"
              R"("repository":{"name":"Test Repository","description":"Sources for tests"},)"
              R"("buildTime":1700000000,"sources":[{"id":"Alpha","name":"Alpha"},)"
              R"({"id":"B","name":"<b>x</b>"},null,{"id":"After","name":"After"}]})");

  // Only the first "index.html" of the address leaves the base URL.
  const std::string dom = DumpDom("/repo/index.html?from=index.html");
  EXPECT_EQ(Between(dom, "<title>", "</title>"), "Test Repository");
  EXPECT_EQ(Between(dom, "<h1 id=\"repositoryName\">", "</h1>"), "Test Repository");
  EXPECT_EQ(Between(dom, "<p id=\"repositoryDescription\">", "</p>"), "Sources for tests");
  EXPECT_EQ(Between(dom, "<p id=\"baseUrl\">", "</p>"), origin_ + "/repo/?from=index.html");
  // Markup in a name stays text; the null entry ends the list.
  EXPECT_EQ(Between(dom, "<div id=\"listDiv\">", "</div>"),
            "\n        <ul><li>Alpha</li><li>&lt;b&gt;x&lt;/b&gt;</li></ul>\n      ");
  EXPECT_NE(dom.find("A Quillmere extensions repository"), std::string::npos);
  EXPECT_NE(dom.find("src=\"https://quillmere.app/qm-logo.svg\""), std::string::npos);
  EXPECT_NE(dom.find("href=\"https://quillmere.app/help/guides/adding-repos/\">here</a>"),
            std::string::npos);
}

TEST_F(LandingPageTest, UnreadableIndexLeavesTheFirstState) {
  struct Case {
    std::string folder;
    std::string index;  // empty: no versioning.json at all
  };
  const std::vector<Case> cases = {
      {"missing", ""},
      {"not-json", "{\"repository\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    site_.Write(c.folder + "/index.html", page_);
    // The first case makes the request for the index find no file; the second serves JSON that
    // breaks off after a key.
    if (!c.index.empty()) site_.Write(c.folder + "/versioning.json", c.index);

    // The address names only the folder, so this relies on the server answering it with the
    // folder's index.html.
    const std::string dom = DumpDom("/" + c.folder + "/");
    EXPECT_EQ(Between(dom, "<title>", "</title>"), "Loading...");
    EXPECT_EQ(Between(dom, "<h1 id=\"repositoryName\">", "</h1>"), "");
    EXPECT_EQ(Between(dom, "<p id=\"baseUrl\">", "</p>"), "");
    EXPECT_EQ(Between(dom, "<div id=\"listDiv\">", "</div>"), "\n        <ul></ul>\n      ");
  }
}

// Both directory links lead, in the page's own window, to the directory page
// with the index address as Base64 JSON. The served copy points the product
// addresses at the test server, and a probe page clicks a link inside a frame
// and reports where the frame went.
TEST_F(LandingPageTest, DirectoryLinkCarriesTheIndexAddress) {
  const std::string site = "https://quillmere.app";
  // Makes sure the page holds the directory address as a quoted literal, which the replacement
  // below has to redirect to the test server.
  ASSERT_NE(page_.find("'" + site + "/extensions-directory/'"), std::string::npos);
  std::string local_page = page_;
  // Each round replaces the first remaining occurrence; the loop ends because origin_ does not
  // contain the product address.
  for (size_t at; (at = local_page.find(site)) != std::string::npos;) {
    local_page.replace(at, site.size(), origin_);
  }
  site_.Write("repo/index.html", local_page);
  site_.Write("extensions-directory/index.html", "<!DOCTYPE html><title>directory</title>");
  // The frame loads twice: the landing page first, where the probe clicks the chosen link, then
  // the directory page, whose address replaces the link count in the result. If the click does not
  // move the frame, the count stays and shows in the failure. Reading the frame's location and
  // document needs one origin for all pages, hence the redirected copy.
  site_.Write("probe.html", R"(<!DOCTYPE html>
<iframe id="frame"></iframe>
<pre id="result"></pre>
<script>
  const params = new URLSearchParams(location.search);
  const frame = document.getElementById('frame');
  frame.onload = () => {
    const at = frame.contentWindow.location;
    if (at.pathname.startsWith('/extensions-directory/')) {
      document.getElementById('result').textContent = 'went to ' + at.href;
    } else if (at.pathname.startsWith('/repo/')) {
      const links = [...frame.contentDocument.querySelectorAll('a')]
        .filter((a) => a.textContent.trim() === 'Open in Extensions Directory');
      document.getElementById('result').textContent = links.length + ' links';
      links[Number(params.get('link'))].click();
    }
  };
  frame.src = params.get('page');
</script>)");

  struct Case {
    std::string page;
    int link;  // 0: the header button, 1: the link in the quote block
    std::string index_address;
  };
  // The expected index address is the page's base URL followed by "/versioning.json", so a base
  // ending in a slash gives two slashes, and a query stays in front of the added part.
  const std::vector<Case> cases = {
      {"/repo/", 0, origin_ + "/repo//versioning.json"},
      {"/repo/", 1, origin_ + "/repo//versioning.json"},
      {"/repo/index.html", 0, origin_ + "/repo//versioning.json"},
      {"/repo/index.html?x=index.html", 1, origin_ + "/repo/?x=index.html/versioning.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + " link " + std::to_string(c.link));
    const std::string dom =
        DumpDom("/probe.html?link=" + std::to_string(c.link) + "&page=" + QueryValue(c.page));
    // The payload is a JSON array with the index address as its only string.
    EXPECT_EQ(Between(dom, "<pre id=\"result\">", "</pre>"),
              "went to " + origin_ +
                  "/extensions-directory/?data=" + Base64("[\"" + c.index_address + "\"]"));
  }
}

}  // namespace
