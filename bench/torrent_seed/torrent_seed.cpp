// torrent-seed: the seeder of bench/run-torrent. Seeds one .torrent whose data is already in
// place, on 127.0.0.1 only, with no DHT, local discovery or port mapping, and announces to
// the torrent's own trackers; it runs until it is sent SIGTERM or SIGINT. It is a libtorrent
// session of its own, apart from the engine, so that the engine and aria2c download from the
// same peer.
//
//   torrent-seed TORRENT DATA_DIR PORT
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: torrent-seed TORRENT DATA_DIR PORT\n";
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, std::string("127.0.0.1:") + argv[3]);
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
  pack.set_int(lt::settings_pack::alert_mask, 0);
  // Every downloader is served at once, without waiting for a choke round.
  pack.set_int(lt::settings_pack::unchoke_slots_limit, -1);
  // On loopback every peer, the seed itself included, has the address 127.0.0.1.
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  lt::session session{lt::session_params(pack)};

  lt::add_torrent_params params;
  try {
    params.ti = std::make_shared<lt::torrent_info>(std::string(argv[1]));
  } catch (const std::exception& e) {
    std::cerr << "torrent-seed: " << e.what() << "\n";
    return 1;
  }
  params.save_path = argv[2];
  // The data is checked before the seed announces itself.
  params.flags = {};
  session.add_torrent(std::move(params));
  std::cerr << "torrent-seed: seeding on 127.0.0.1:" << session.listen_port() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
