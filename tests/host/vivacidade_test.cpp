// The liveness check and the watchdog pings, with the real event loop and sd_notify on a datagram socket
// of the test standing in for systemd's.
#include "host/vivacidade.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/event_loop.h"
#include "host/systemd_unit.h"
#include "tests/host/notify_socket.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace krx::host {
namespace {

using namespace std::chrono_literals;

// A task that holds the event thread until released.
class Bloqueio {
 public:
  explicit Bloqueio(base::EventLoop& loop) {
    loop.post([f = liberar_.get_future().share(), this] {
      bloqueado_ = true;
      f.wait();
    });
    krx::testing::waitFor([&] { return bloqueado_.load(); });
  }
  ~Bloqueio() { liberar(); }
  void liberar() {
    if (!liberado_) liberar_.set_value();
    liberado_ = true;
  }

 private:
  std::promise<void> liberar_;
  std::atomic<bool> bloqueado_{false};
  bool liberado_ = false;
};

TEST(Vivacidade, SaysWhatIsStuckTheEventThreadOrTheServiceSetLock) {
  base::EventLoop loop;
  loop.start();
  std::shared_timed_mutex servicos;
  Vivacidade v(loop, [&](std::chrono::milliseconds prazo) {
    std::shared_lock lock(servicos, prazo);
    return lock.owns_lock();
  });
  EXPECT_EQ(v.Verificar(2s), "");
  {
    Bloqueio b(loop);
    EXPECT_NE(v.Verificar(50ms).find("laço de eventos parado"), std::string::npos);
    EXPECT_NE(v.Verificar(50ms).find("laço de eventos parado"), std::string::npos);
    b.liberar();
    EXPECT_EQ(v.Verificar(2s), "");  // the probe left in the queue runs at last
  }
  {
    std::unique_lock preso(servicos);
    EXPECT_NE(v.Verificar(50ms).find("conjunto de serviços bloqueado"), std::string::npos);
  }
  EXPECT_EQ(v.Verificar(2s), "");
  // Called on the event thread itself, the loop obviously turns.
  std::string noLaco = "?";
  loop.postAndWait([&] { noLaco = v.Verificar(50ms); });
  EXPECT_EQ(noLaco, "");
  loop.stop();
}

#ifdef KRX_HAVE_SYSTEMD
TEST(Watchdog, PingsStopWhileTheEventThreadIsBlockedAndResumeAfter) {
  krx::testing::TempDir dir;
  krx::testing::SocketNotify systemd(dir / "notify");
  ::setenv("NOTIFY_SOCKET", systemd.caminho().c_str(), 1);
  base::EventLoop loop;
  loop.start();
  Vivacidade v(loop, [](std::chrono::milliseconds) { return true; });
  std::atomic<int> falhas{0};
  Watchdog w(
      300ms,
      [&](std::chrono::milliseconds prazo) {
        std::string r = v.Verificar(prazo);
        if (!r.empty()) ++falhas;
        return r;
      },
      notificarWatchdog);
  // Ends before the watchdog: a test that stops reading early must not leave its pings waiting.
  struct Fechar {
    krx::testing::SocketNotify& s;
    ~Fechar() {
      s.fechar();
      ::unsetenv("NOTIFY_SOCKET");
    }
  } fechar{systemd};

  auto pings = [&] {
    int n = 0;
    for (const auto& d : systemd.receber()) n += d == "WATCHDOG=1";
    return n;
  };
  int recebidos = 0;
  ASSERT_TRUE(krx::testing::waitFor([&] { return (recebidos += pings()) >= 2; }));

  Bloqueio bloqueio(loop);
  ASSERT_TRUE(krx::testing::waitFor([&] { return falhas >= 1; }));
  systemd.receber();  // pings sent before the first failed check
  const int antes = falhas;
  ASSERT_TRUE(krx::testing::waitFor([&] { return falhas >= antes + 2; }));
  EXPECT_EQ(pings(), 0);

  bloqueio.liberar();
  recebidos = 0;
  EXPECT_TRUE(krx::testing::waitFor([&] { return (recebidos += pings()) >= 2; }));
  loop.stop();
}
#endif

}  // namespace
}  // namespace krx::host
