// The built-in pages in a real web view: served from the local origin under their content security
// policy, localised, styled in both colour schemes, retrying on click and when the network returns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "web_view_fixture.h"

namespace tovek::shell {
namespace {

// The window is built for an application address, but the tests load the tovek-local pages
// directly and read the results back through script. Each test gets a newly built, shown window.
class PagesTest : public testing::WebViewTest {
 protected:
  void SetUp() override {
    build("http://127.0.0.1:9/");
    gtk_widget_show_all(GTK_WIDGET(window_->gtk_window()));
  }

  // The list must end in a null pointer. It is set on the web context, not on a page, so it has to
  // come before the load that should see it.
  void set_language(const char* tag) {
    const gchar* list[] = {tag, nullptr};
    webkit_web_context_set_preferred_languages(window_->web_context(), list);
  }

  // Gathers the document's language and its three visible texts into one JSON string, so that a
  // case is a single comparison and a page mixing two languages fails it.
  std::string offline_texts() {
    return evaluate(
        "JSON.stringify([document.documentElement.lang, document.getElementById('title').textContent,"
        " document.getElementById('body').textContent, document.getElementById('retry').textContent])");
  }
};

TEST_F(PagesTest, OfflinePageSpeaksTheBrowserLanguage) {
  struct Case {
    const char* language;
    std::string expected;
  };
  // Regional tags fall back to their base language: "de-CH" gives "de" and "es-419" gives "es".
  // "pt-BR" has no translation here, so the page shows English and says so in its lang attribute.
  const Case cases[] = {
      {"de-CH",
       R"(["de","Tovek ist nicht erreichbar","Prüfe deine Internetverbindung. Tovek versucht es wieder, sobald du online bist.","Erneut versuchen"])"},
      {"fr-FR",
       R"(["fr","Tovek est injoignable","Vérifie ta connexion internet. Tovek réessaie dès que tu es de nouveau en ligne.","Réessayer"])"},
      {"it",
       R"(["it","Tovek non è raggiungibile","Controlla la connessione a internet. Tovek riprova appena torni online.","Riprova"])"},
      {"es-419",
       R"(["es","No se puede conectar con Tovek","Revisa tu conexión a internet. Tovek lo volverá a intentar en cuanto vuelvas a estar en línea.","Reintentar"])"},
      {"pt-BR",
       R"(["en","Tovek can't be reached","Check your internet connection. Tovek will try again as soon as you're back online.","Try again"])"},
      {"en-US",
       R"(["en","Tovek can't be reached","Check your internet connection. Tovek will try again as soon as you're back online.","Try again"])"},
  };
  // The same window serves all cases, so the language is changed before each load and the page is
  // loaded anew to pick it up.
  for (const Case& c : cases) {
    set_language(c.language);
    load_and_wait("tovek-local://localhost/offline.html");
    // Confirms that the engine took the tag over; otherwise a wrong text below could not be told
    // from a language that never reached the page.
    EXPECT_EQ(evaluate("navigator.language"), c.language);
    EXPECT_EQ(offline_texts(), c.expected) << c.language;
    if (std::string_view(c.language) == "de-CH") {
      // Kept as an artifact of the run: the German offline page as the window shows it.
      const char* root = std::getenv("TOVEK_SESSION_ROOT");
      // Without a session root the picture is skipped. With one, the capture has to succeed, so
      // the artifacts directory must already exist and the import command must be installed.
      if (root != nullptr) {
        const std::string shot = std::string(root) + "/artifacts/offline-de-CH.png";
        // Takes the root window, that is the whole display, not just this window.
        const std::string command = "import -window root '" + shot + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
      }
    }
  }
}

TEST_F(PagesTest, PolicyAdmitsOnlyThePagesOwnScriptAndStyles) {
  load_and_wait("tovek-local://localhost/offline.html");
  // The styles carry the load's nonce, so they apply.
  EXPECT_EQ(evaluate("getComputedStyle(document.body).backgroundColor"), "rgb(247, 247, 245)");
  // These colours come from the page's own style block; a refused block would leave the button
  // with the engine's default look.
  EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('retry')).backgroundColor"), "rgb(23, 63, 147)");
  EXPECT_EQ(evaluate("getComputedStyle(document.getElementById('retry')).borderRadius"), "999px");
  // Any other inline script is refused.
  EXPECT_EQ(evaluate("var s = document.createElement('script'); s.textContent = 'window.injected = 1';"
                     "document.body.appendChild(s); String(window.injected)"),
            "undefined");
  // The value is read from the nonce property because browsers blank the attribute in a page
  // delivered with a policy. The attribute is only compared with the placeholder, to show that it
  // was replaced.
  EXPECT_EQ(evaluate("document.querySelector('style').nonce.length > 0 &&"
                     " document.querySelector('style').getAttribute('nonce') !== '__TOVEK_STYLE_NONCE__'"),
            "true");

  load_and_wait("tovek-local://localhost/index.html");
  // The start page is a single svg 96 pixels wide, with no text and no script, so nothing on it
  // needs translating or a script hash.
  EXPECT_EQ(evaluate("JSON.stringify([document.body.children.length, document.body.firstElementChild.tagName,"
                     " document.body.firstElementChild.getBoundingClientRect().width, document.body.innerText.trim(),"
                     " document.scripts.length, getComputedStyle(document.body).backgroundColor, document.title])"),
            R"x([1,"svg",96,"",0,"rgb(247, 247, 245)","Tovek"])x");
}

TEST_F(PagesTest, DarkScheme) {
  // This setting is shared by the whole process, so it must be put back before the next test loads
  // a page in the light scheme.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  load_and_wait("tovek-local://localhost/offline.html");
  // The results are kept as strings and compared after the setting is restored. The button's text
  // has the colour of the page's background, rgb(14, 26, 58).
  const std::string dark = evaluate(
      "JSON.stringify([matchMedia('(prefers-color-scheme: dark)').matches,"
      " getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color,"
      " getComputedStyle(document.getElementById('retry')).backgroundColor,"
      " getComputedStyle(document.getElementById('retry')).color])");
  load_and_wait("tovek-local://localhost/index.html");
  const std::string splash = evaluate("getComputedStyle(document.body).backgroundColor");
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_EQ(dark, R"x([true,"rgb(14, 26, 58)","rgb(251, 243, 228)","rgb(143, 176, 255)","rgb(14, 26, 58)"])x");
  EXPECT_EQ(splash, "rgb(14, 26, 58)");
}

TEST_F(PagesTest, RetryReloadsOnClickAndWhenBackOnline) {
  load_and_wait("tovek-local://localhost/offline.html");
  // A property on window lives as long as its document, so its absence later proves a real reload
  // and not just an unchanged page.
  evaluate("window.marker = 1; 'set'");
  // Read before the event is sent, so a load that finishes quickly is still counted as new.
  int before = finished_;
  evaluate("window.dispatchEvent(new Event('online')); 'sent'");
  ASSERT_TRUE(testing::spin_until([&] { return finished_ > before; }));
  EXPECT_EQ(evaluate("String(window.marker)"), "undefined");  // a fresh document

  // The reload wiped the first marker, so the fresh document gets its own before the click is
  // tried.
  evaluate("window.marker = 2; 'set'");
  before = finished_;
  evaluate("document.getElementById('retry').click(); 'clicked'");
  ASSERT_TRUE(testing::spin_until([&] { return finished_ > before; }));
  EXPECT_EQ(evaluate("String(window.marker)"), "undefined");
}

TEST_F(PagesTest, UnknownLocalPathsAreNotServed) {
  // Filled in by the signal handler through the pointer passed as its user data, and read by the
  // loop below.
  struct Failures {
    int count = 0;
    std::string uri;
    std::string message;
  } failures;
  // Handled here, so the web view shows no error page of its own: that page's load would race the next
  // load_uri and could swallow its outcome.
  g_signal_connect(
      window_->web_view(), "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) -> gboolean {
        auto* f = static_cast<Failures*>(data);
        ++f->count;
        f->uri = uri != nullptr ? uri : "";
        f->message = error != nullptr ? error->message : "";
        return TRUE;
      }),
      &failures);
  // Near misses of real pages: a name that does not exist, a page with a trailing slash, and a
  // page's name with ".br" added. None may be resolved to the page it resembles.
  for (const char* uri : {"tovek-local://localhost/secret.html", "tovek-local://localhost/index.html/",
                          "tovek-local://localhost/offline.html.br"}) {
    // Both counters are noted before the load starts, so the wait below measures this load alone.
    const int failed_before = failures.count;
    const int finished_before = finished_;
    webkit_web_view_load_uri(window_->web_view(), uri);
    // A failed load still ends with "finished"; waiting for both keeps one load's events out of the next.
    ASSERT_TRUE(testing::spin_until([&] { return failures.count > failed_before && finished_ > finished_before; }))
        << uri;
    // Ties the failure to the address just asked for, not to one left over from the round before.
    EXPECT_EQ(failures.uri, uri);
    EXPECT_EQ(failures.message, "not_found") << uri;
  }
}

}  // namespace
}  // namespace tovek::shell
