// The status pages: server-rendered HTML with inline CSS and SVG charts, nothing fetched from anywhere.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "host/monitor.h"

namespace krx::host {

namespace {

using Instante = std::chrono::system_clock::time_point;

// Stylesheet placed inline in every page head by cabecalhoHtml. The classes ok, erro and aviso
// colour the status spans used by the tables and titles. The tag class turns them into badges, and
// td.n right-aligns numeric cells.
constexpr std::string_view kEstilo =
    "body{font:14px/1.4 system-ui,sans-serif;margin:0;background:#f4f6f8;color:#1d2530}"
    "header{background:#1d2f45;color:#fff;padding:12px 20px}header h1{margin:0 0 6px;font-size:20px}"
    "header dl{display:flex;flex-wrap:wrap;gap:4px 24px;margin:0}header dt{opacity:.7}header dd{margin:0 0 0 6px}"
    ".par{display:flex}main{padding:12px 20px}section{background:#fff;border-radius:6px;margin:0 0 16px;"
    "padding:10px 16px;box-shadow:0 1px 3px #0002}h2{font-size:17px;margin:4px 0 8px}a{color:#1b5fa8}"
    "table{border-collapse:collapse;margin:6px 0;font-size:13px}th,td{padding:3px 8px;border-bottom:1px solid #e3e7ec;"
    "text-align:left;vertical-align:top}th{background:#eef2f6}td.n{text-align:right}"
    ".ok{color:#1a7f37}.erro{color:#c62828}.aviso{color:#a56100}.graficos{display:flex;flex-wrap:wrap;gap:12px}"
    "figure{margin:0;border:1px solid #e3e7ec;border-radius:4px;padding:6px}figcaption{font-weight:600;font-size:13px}"
    "svg text{font:11px system-ui,sans-serif;fill:#333}.tag{display:inline-block;border-radius:3px;padding:0 6px;"
    "font-size:12px;color:#fff}.tag.ok{background:#1a7f37}.tag.erro{background:#c62828}.tag.aviso{background:#a56100}";

// Palette indexed by position. graficoOee uses indices 0 to 3, one per series, so it can draw at
// most four series. graficoBarras uses index 0 for the first value and index 2 for the second.
constexpr const char* kCores[] = {"#1b5fa8", "#2e9d5b", "#e08a00", "#8e44ad"};

// Fixed-point text with `casas` decimals, passed as the printf precision. For example
// numero(3.14159) gives "3.1" and numero(7.6, 0) gives "8".
std::string numero(double v, int casas = 1) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", casas, v);
  return buf;
}

// Converts to time_t and breaks it down in the local time zone with the reentrant localtime_r,
// then formats it with strftime. The default format shows day/month and time without the year.
std::string horaLocal(Instante t, const char* formato = "%d/%m %H:%M:%S") {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&s, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, formato, &tm);
  return buf;
}

// An absent instant is shown as a dash, so empty table cells never hold an empty string.
std::string talvezHora(const std::optional<Instante>& t) { return t ? horaLocal(*t) : "—"; }

// Under a minute it shows seconds with decimals: two below 10 s, one otherwise. Longer spans are
// rounded to whole seconds and shown as hh:mm:ss, with a day count added from 86400 s. For example
// 3725.4 s gives "01:02:05" and 90061 s gives "1 d 01:01:01".
std::string duracao(std::chrono::duration<double> d) {
  const double s = d.count();
  if (s < 60) return numero(s, s < 10 ? 2 : 1) + " s";
  const long long total = std::llround(s);
  char buf[64];
  if (total >= 86400) {
    std::snprintf(buf, sizeof buf, "%lld d %02lld:%02lld:%02lld", total / 86400, total % 86400 / 3600,
                  total % 3600 / 60, total % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", total / 3600, total % 3600 / 60, total % 60);
  }
  return buf;
}

// At most `n` bytes of a UTF-8 text, never cutting a character.
std::string inicio(const std::string& texto, std::size_t n) {
  // A byte of the form 10xxxxxx continues a character, so n steps back until the cut falls before
  // a lead byte. For "ação" with n = 2, byte 2 is a continuation byte, n drops to 1, and the
  // result is "a".
  if (texto.size() <= n) return texto;
  while (n > 0 && (static_cast<unsigned char>(texto[n]) & 0xC0) == 0x80) --n;
  return texto.substr(0, n);
}

// Opens the document through <body>, so the caller must close body and html. The refresh meta
// makes the browser reload the page every 10 seconds. The empty data: icon keeps the browser from
// requesting a favicon from the server.
void cabecalhoHtml(std::string& h, std::string_view titulo) {
  h += "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
       "<meta http-equiv=\"refresh\" content=\"10\"><meta name=\"viewport\" content=\"width=device-width\">"
       "<link rel=\"icon\" href=\"data:,\"><title>";
  h += EscaparHtml(titulo);
  h += "</title><style>";
  h += kEstilo;
  h += "</style></head><body>";
}

// Every base that is not atendida counts as waiting, whatever its pendente flag. Uptime is
// measured from e.inicio to the current system clock.
void caixaServidor(std::string& h, const TEstadoServidor& e) {
  const auto agora = std::chrono::system_clock::now();
  std::size_t atendidas = 0, pendentes = 0;
  for (const auto& b : e.bases) {
    if (b.atendida) ++atendidas;
    else ++pendentes;
  }
  h += "<header><h1>KRX Processamento Server</h1><dl>";
  // The rows appear in this order. Estado only tells ssConectado apart from every other status.
  const std::pair<std::string_view, std::string> itens[] = {
      {"Versão", e.versao},
      {"Host", e.host},
      {"No ar há", duracao(agora - e.inicio)},
      {"Configuração", e.arquivoConfig},
      {"Bases atendidas", std::to_string(atendidas)},
      {"Em espera", std::to_string(pendentes)},
      {"Estado", e.status == TStatusServico::ssConectado ? "conectado" : "iniciando ou parado"},
  };
  // Names are literals of this file, so only the values pass through EscaparHtml.
  for (const auto& [nome, valor] : itens) {
    h += "<div class=\"par\"><dt>" + std::string(nome) + "</dt><dd>" + EscaparHtml(valor) + "</dd></div>";
  }
  h += "</dl></header>";
}

// Returns a fixed word, or a dash when no run has finished yet. The final return covers a value
// outside the listed enumerators.
std::string_view textoResultado(const std::optional<foundation::EResultadoExecucao>& r) {
  if (!r) return "—";
  switch (*r) {
    case foundation::EResultadoExecucao::Ok: return "ok";
    case foundation::EResultadoExecucao::Erro: return "erro";
    case foundation::EResultadoExecucao::Parado: return "parada";
  }
  return "—";
}

// One row per motor. The state column takes the first case that holds: desligado when inactive,
// then terminou when the motor died, then executando, then aguardando.
void tabelaMotores(std::string& h, const TEstadoBase& b) {
  h += "<table><thead><tr><th>Motor</th><th>Estado</th><th>Última execução</th><th>Duração</th><th>Resultado</th>"
       "<th>Execuções ok/erro</th><th>Próxima</th><th>Último erro</th></tr></thead><tbody>";
  for (const auto& m : b.motores) {
    const auto& x = m.execucoes;
    h += "<tr><td>" + EscaparHtml(services::LinhaMotor(m.motor).rotulo) + "</td><td>";
    if (!m.ativo) h += "<span class=\"aviso\">desligado</span>";
    else if (m.morreu) h += "<span class=\"erro\">terminou</span>";
    else if (x.emExecucao) h += "<span class=\"ok\">executando</span>";
    else h += "aguardando";
    // Duration is shown only once the last run has an end time, so a run still in progress shows a
    // dash.
    h += "</td><td>" + talvezHora(x.inicioUltima) + "</td><td class=\"n\">" +
         (x.fimUltima ? duracao(x.duracaoUltima) : "—") + "</td><td>";
    const auto r = textoResultado(x.resultadoUltima);
    // r always comes from textoResultado's fixed words, so it needs no escaping. Only "erro" is
    // coloured.
    h += r == "erro" ? "<span class=\"erro\">erro</span>" : std::string(r);
    h += "</td><td class=\"n\">" + std::to_string(x.execucoesOk) + " / " + std::to_string(x.execucoesErro) +
         "</td><td>" + (m.ativo && !m.morreu ? talvezHora(x.proximaExecucao) : "—") + "</td><td>";
    // A dead motor shows its final error instead of the last run's error line. The timestamp comes
    // from ultimoErro in both cases.
    const std::string erro = m.morreu ? m.erroFinal : x.linhaUltimoErro;
    if (!erro.empty()) h += "<span class=\"erro\">" + talvezHora(x.ultimoErro) + "</span> " + EscaparHtml(erro);
    h += "</td></tr>";
  }
  h += "</tbody></table>";
}

// ----- charts (inline SVG) -----

constexpr int kLargura = 420;
constexpr int kAltura = 200;
// Plot area of the default 420×200 chart: x runs from 34 to 412 and y from 178 at the bottom to 18
// at the top. The top margin holds the legend and the bottom margin the date labels.
constexpr int kMargemEsq = 34, kMargemDir = 8, kMargemTopo = 18, kMargemBase = 22;

// The viewBox equals the pixel size, so every coordinate written afterwards is in pixels. altura
// lets bar charts grow with their row count. Each call must be paired with fecharGrafico.
void abrirGrafico(std::string& h, std::string_view titulo, int altura = kAltura) {
  h += "<figure><figcaption>" + EscaparHtml(titulo) + "</figcaption><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
       std::to_string(kLargura) + "\" height=\"" + std::to_string(altura) + "\" viewBox=\"0 0 " +
       std::to_string(kLargura) + " " + std::to_string(altura) + "\" role=\"img\">";
}

void fecharGrafico(std::string& h) { h += "</svg></figure>"; }

// Centred on the default 200 px height. Both callers only use it when their chart has that height:
// an empty bar list yields max(200, 24).
void semDados(std::string& h, std::string_view texto = "sem dados") {
  h += "<text x=\"" + std::to_string(kLargura / 2) + "\" y=\"" + std::to_string(kAltura / 2) +
       "\" text-anchor=\"middle\">" + EscaparHtml(texto) + "</text>";
}

// Company OEE with its factors over the last 30 days: one polyline per measure, 0..100 %.
void graficoOee(std::string& h, const TFigurasBase& f, TDateTime hoje) {
  abrirGrafico(h, "OEE da empresa, últimos 30 dias (%)");
  // SVG y grows downward, so y0 (value 0) is below y1 (value 100).
  const int x0 = kMargemEsq, x1 = kLargura - kMargemDir, y0 = kAltura - kMargemBase, y1 = kMargemTopo;
  // Gridlines at 0, 25, 50, 75 and 100 %. For p = 50, y = 178 - 160·50/100 = 98. Labels are
  // right-aligned 4 px left of the plot and moved 4 px down to sit on the line.
  for (int p = 0; p <= 100; p += 25) {
    const int y = y0 - (y0 - y1) * p / 100;
    h += "<line x1=\"" + std::to_string(x0) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" + std::to_string(x1) +
         "\" y2=\"" + std::to_string(y) + "\" stroke=\"#e3e7ec\"/><text x=\"" + std::to_string(x0 - 4) + "\" y=\"" +
         std::to_string(y + 4) + "\" text-anchor=\"end\">" + std::to_string(p) + "</text>";
  }
  // With no data the grid is still drawn, so the chart keeps its frame.
  if (f.oee30Dias.empty()) {
    semDados(h);
    fecharGrafico(h);
    return;
  }
  // Only rows whose empresa equals that of the last entry are plotted; the others are skipped in
  // each series.
  const long long empresa = f.oee30Dias.back().empresa;
  // dateOf drops the time of day, so the window starts at midnight 30 days back. For a day 15 days
  // after inicio, x = 34 + round(378·15/30) = 223.
  const TDateTime inicio = dateOf(hoje) - 30;
  const auto xDia = [&](const TOeeDia& d) {
    const double i = encodeDate(d.ano, d.mes, d.dia) - inicio;  // 0..30
    return x0 + static_cast<int>(std::lround((x1 - x0) * i / 30.0));
  };
  // Values are clamped to 0..100 so they stay inside the plot. For example 62.5 gives 178 -
  // round(160·0.625) = 78.
  const auto yValor = [&](double v) {
    return y0 - static_cast<int>(std::lround((y0 - y1) * std::clamp(v, 0.0, 100.0) / 100.0));
  };
  // Pointers to members let one loop read each measure. The series index also picks the colour,
  // and index 0 (OEE) is drawn thicker.
  const std::pair<std::string_view, double TOeeDia::*> series[] = {
      {"OEE", &TOeeDia::oee}, {"Disponibilidade", &TOeeDia::disponibilidade},
      {"Performance", &TOeeDia::performance}, {"Qualidade", &TOeeDia::qualidade}};
  // The legend advances 20 px plus 6 px per byte of the name. After "OEE" the next entry starts at
  // 34 + 38 = 72.
  int legenda = x0;
  for (std::size_t s = 0; s < std::size(series); ++s) {
    std::string pontos;
    for (const auto& d : f.oee30Dias) {
      if (d.empresa != empresa) continue;
      // Points follow the vector's order, and the polyline joins them in that order.
      pontos += std::to_string(xDia(d)) + "," + std::to_string(yValor(d.*series[s].second)) + " ";
    }
    h += "<polyline fill=\"none\" stroke-width=\"" + std::string(s == 0 ? "2.5" : "1.5") + "\" stroke=\"" +
         kCores[s] + "\" points=\"" + pontos + "\"/>";
    h += "<rect x=\"" + std::to_string(legenda) + "\" y=\"4\" width=\"10\" height=\"10\" fill=\"" + kCores[s] +
         "\"/><text x=\"" + std::to_string(legenda + 13) + "\" y=\"13\">" + std::string(series[s].first) + "</text>";
    legenda += 20 + static_cast<int>(series[s].first.size()) * 6;
  }
  // The left label is the date 30 days before the system clock's now, as day/month. The right
  // label is the fixed word "ontem".
  h += "<text x=\"" + std::to_string(x0) + "\" y=\"" + std::to_string(kAltura - 6) + "\">" +
       horaLocal(std::chrono::system_clock::now() - std::chrono::hours(24 * 30), "%d/%m") + "</text><text x=\"" +
       std::to_string(x1) + "\" y=\"" + std::to_string(kAltura - 6) + "\" text-anchor=\"end\">ontem</text>";
  fecharGrafico(h);
}

// Horizontal bars, one row per item with up to two values (each scaled to its own maximum).
struct TBarra {
  // The full label goes into the tooltip; the axis text is cut to 22 bytes by inicio.
  std::string rotulo;
  // a is the first value and b the second. b is ignored when the chart has a single value.
  double a = 0, b = 0;
  // A marked row gets a red label prefixed with a triangle, matching the legend's marca text.
  bool marcada = false;
};

// Height grows by 18 px per row after a 24 px top. Fifteen rows need 24 + 270 = 294 px, above the
// 200 px default. Each value is scaled to its own maximum, so bars of the two values are not
// comparable in length.
void graficoBarras(std::string& h, std::string_view titulo, const std::vector<TBarra>& barras, std::string_view nomeA,
                   std::string_view nomeB, std::string_view marca) {
  constexpr int kLinha = 18, kRotulo = 130;
  const int altura = std::max(kAltura, kMargemTopo + 6 + static_cast<int>(barras.size()) * kLinha);
  abrirGrafico(h, titulo, altura);
  if (barras.empty()) {
    semDados(h);
    fecharGrafico(h);
    return;
  }
  double maxA = 0, maxB = 0;
  for (const auto& b : barras) {
    maxA = std::max(maxA, b.a);
    maxB = std::max(maxB, b.b);
  }
  // Bars can span 420 - 130 - 60 = 230 px, which leaves 60 px right of the longest bar for its
  // value text.
  const int largura = kLargura - kRotulo - 60;
  // An empty nomeB selects single-value mode: one 12 px bar per row instead of two 7 px bars.
  const bool duas = !nomeB.empty();
  // Legend entries sit at fixed offsets: the first value at 130, the second at 220 and the marca
  // note at 320.
  h += "<rect x=\"" + std::to_string(kRotulo) + "\" y=\"4\" width=\"10\" height=\"10\" fill=\"" + kCores[0] +
       "\"/><text x=\"" + std::to_string(kRotulo + 13) + "\" y=\"13\">" + EscaparHtml(nomeA) + "</text>";
  if (duas) {
    h += "<rect x=\"" + std::to_string(kRotulo + 90) + "\" y=\"4\" width=\"10\" height=\"10\" fill=\"" + kCores[2] +
         "\"/><text x=\"" + std::to_string(kRotulo + 103) + "\" y=\"13\">" + EscaparHtml(nomeB) + "</text>";
  }
  if (!marca.empty()) {
    h += "<text x=\"" + std::to_string(kRotulo + 190) + "\" y=\"13\" fill=\"#c62828\">▲ " + EscaparHtml(marca) +
         "</text>";
  }
  int y = kMargemTopo + 6;
  for (const auto& b : barras) {
    const int altBarra = duas ? 7 : 12;
    // For a = 5 and maxA = 20, the width is lround(230·5/20) = lround(57.5) = 58 px. A zero
    // maximum gives width 0 instead of a division by zero.
    const int wa = maxA > 0 ? static_cast<int>(std::lround(largura * b.a / maxA)) : 0;
    // The <title> inside the group is shown as a tooltip with the full label. The second value is
    // added only in two-value mode.
    h += "<g><title>" + EscaparHtml(b.rotulo) + ": " + numero(b.a, 0) + (duas ? " / " + numero(b.b, 1) : "") +
         "</title><text x=\"" + std::to_string(kRotulo - 4) + "\" y=\"" + std::to_string(y + 11) +
         "\" text-anchor=\"end\"" + (b.marcada ? " fill=\"#c62828\"" : "") + ">" + (b.marcada ? "▲ " : "") +
         EscaparHtml(inicio(b.rotulo, 22)) + "</text><rect x=\"" + std::to_string(kRotulo) + "\" y=\"" +
         std::to_string(y + 2) + "\" width=\"" + std::to_string(wa) + "\" height=\"" + std::to_string(altBarra) +
         "\" fill=\"" + kCores[0] + "\"/><text x=\"" + std::to_string(kRotulo + wa + 3) + "\" y=\"" +
         std::to_string(y + 2 + altBarra) + "\">" + numero(b.a, 0) + "</text>";
    if (duas) {
      // The second bar sits 9 px below the row top, under the first, and its value text carries an
      // " h" suffix.
      const int wb = maxB > 0 ? static_cast<int>(std::lround(largura * b.b / maxB)) : 0;
      h += "<rect x=\"" + std::to_string(kRotulo) + "\" y=\"" + std::to_string(y + 9) + "\" width=\"" +
           std::to_string(wb) + "\" height=\"7\" fill=\"" + kCores[2] + "\"/><text x=\"" +
           std::to_string(kRotulo + wb + 3) + "\" y=\"" + std::to_string(y + 16) + "\">" + numero(b.b, 1) + " h</text>";
    }
    h += "</g>";
    y += kLinha;
  }
  fecharGrafico(h);
}

void graficosBase(std::string& h, const TFigurasBase& f) {
  h += "<div class=\"graficos\">";
  // The OEE window is anchored to the current date, taken at each render.
  graficoOee(h, f, now());

  constexpr std::size_t kMaquinas = 15;
  // Sorts a copy by hours, descending, then by tasks, descending. The stable sort keeps the input
  // order for full ties.
  std::vector<TFilaMaquina> filas = f.filas;
  std::stable_sort(filas.begin(), filas.end(), [](const TFilaMaquina& a, const TFilaMaquina& b) {
    return a.horas > b.horas || (a.horas == b.horas && a.tarefas > b.tarefas);
  });
  std::vector<TBarra> barras;
  for (const auto& q : filas) {
    // At most 15 bars. Machines with no tasks, no hours and no bottleneck flag are skipped and do
    // not use a slot. An unnamed machine is labelled with its number.
    if (barras.size() == kMaquinas) break;
    if (q.tarefas <= 0 && q.horas <= 0 && !q.gargalo) continue;
    barras.push_back({q.nome.empty() ? std::to_string(q.maquina) : q.nome, q.tarefas, q.horas, q.gargalo});
  }
  graficoBarras(h, "Fila DDO por máquina (maiores " + std::to_string(kMaquinas) + ")", barras, "tarefas", "horas",
                "gargalo");

  barras.clear();
  // One bar per entry, in the container's iteration order.
  for (const auto& [tipo, n] : f.fatos24h) barras.push_back({"tipo " + tipo, static_cast<double>(n), 0, false});
  graficoBarras(h, "Fatos relevantes nas últimas 24 h por tipo", barras, "fatos", "", "");

  barras.clear();
  // Without a successful read the list stays empty and the chart shows "sem dados". calculadas is
  // total minus pendentes.
  if (f.lido) {
    barras.push_back({"pendentes", static_cast<double>(f.ordensPendentes), 0, false});
    barras.push_back({"calculadas", static_cast<double>(f.ordensTotal - f.ordensPendentes), 0, false});
  }
  graficoBarras(h, "Indicadores: ordens pendentes", barras, "ordens", "", "");
  h += "</div>";
}

// Reports three messaging states, then the number of database connections opened and the idle and
// in-use pool counts.
void estadoMensageria(std::string& h, const TEstadoBase& b) {
  h += "<p>Mensageria: ";
  if (!b.temMensageria) h += "<span class=\"aviso\">sem cliente</span>";
  else if (b.mensageriaConectada) h += "<span class=\"ok\">conectada</span>";
  else h += "<span class=\"erro\">desconectada</span>";
  h += " · conexões ao banco abertas: " + std::to_string(b.aberturas) + " · no pool: " +
       std::to_string(b.linksOciosos) + " ociosas, " + std::to_string(b.linksEmUso) + " em uso</p>";
}

// The alias links to its detail page only when link is set. The badge precedence is atendida, then
// pendente, then em espera.
void tituloBase(std::string& h, const TEstadoBase& b, bool link) {
  h += "<h2>";
  if (link) h += "<a href=\"/bases/" + EscaparHtml(b.alias) + "\">" + EscaparHtml(b.alias) + "</a> ";
  else h += EscaparHtml(b.alias) + " ";
  if (b.atendida) h += "<span class=\"tag ok\">atendida</span>";
  else if (b.pendente) h += "<span class=\"tag aviso\">aguardando nova tentativa</span>";
  else h += "<span class=\"tag aviso\">em espera</span>";
  h += "</h2>";
}

}  // namespace

// Works byte by byte, so UTF-8 sequences pass unchanged and only the five markup characters are
// replaced. For example a<b becomes a&lt;b. The reserve adds 8 bytes for a few entities.
std::string EscaparHtml(std::string_view texto) {
  std::string r;
  r.reserve(texto.size() + 8);
  for (const char c : texto) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      default: r += c;
    }
  }
  return r;
}

// Reserves 16 KiB plus 8 KiB per base up front to limit reallocations while the page is appended.
std::string PaginaStatus(const TEstadoServidor& e, TCacheFiguras& cache) {
  std::string h;
  h.reserve(16384 + e.bases.size() * 8192);
  cabecalhoHtml(h, "KRX Processamento Server");
  caixaServidor(h, e);
  h += "<main>";
  if (e.bases.empty()) h += "<section><p>Nenhuma base registrada ainda.</p></section>";
  for (const auto& b : e.bases) {
    // Each base gets an id of the form base-<alias>, so it can be reached as a fragment of the
    // page.
    h += "<section id=\"base-" + EscaparHtml(b.alias) + "\">";
    tituloBase(h, b, b.atendida);
    estadoMensageria(h, b);
    if (b.atendida) {
      tabelaMotores(h, b);
      // The figures come from the cache under the alias. A read error is shown, but the charts are
      // still drawn from whatever the entry holds.
      const auto f = cache.Obter(b.alias);
      if (!f->erro.empty()) h += "<p class=\"erro\">Figuras não lidas: " + EscaparHtml(f->erro) + "</p>";
      graficosBase(h, *f);
    }
    h += "</section>";
  }
  h += "</main></body></html>\n";
  return h;
}

// Returns an empty string when no base has the alias; the caller decides how to answer that.
std::string PaginaBase(const TEstadoServidor& e, const std::string& alias, TCacheFilas& cache) {
  const auto it = std::find_if(e.bases.begin(), e.bases.end(), [&](const TEstadoBase& b) { return b.alias == alias; });
  if (it == e.bases.end()) return {};
  const TEstadoBase& b = *it;
  std::string h;
  cabecalhoHtml(h, b.alias + " · KRX Processamento Server");
  caixaServidor(h, e);
  h += "<main><p><a href=\"/\">← todas as bases</a></p><section>";
  tituloBase(h, b, false);
  estadoMensageria(h, b);
  // Motors are listed only for a served base; the queue and retained-item tables follow the same
  // condition.
  if (b.atendida) tabelaMotores(h, b);
  h += "</section>";
  if (b.atendida) {
    // The queue and retained items come from their own cache. A read error is reported above the
    // tables, which are then drawn from what the entry holds.
    const auto filas = cache.Obter(b.alias);
    if (!filas->erro.empty()) h += "<p class=\"erro\">Filas não lidas: " + EscaparHtml(filas->erro) + "</p>";
    h += "<section><h2>Filas das máquinas (lista de tarefas)</h2><table id=\"filas\"><thead><tr><th>Máquina</th>"
         "<th>Posição</th><th>Operação</th><th>Item da ordem</th><th>Urgência</th></tr></thead><tbody>";
    for (const auto& t : filas->tarefas) {
      h += "<tr><td>" + EscaparHtml(t.nomeMaquina) + "</td><td class=\"n\">" + std::to_string(t.posicao) +
           "</td><td>" + EscaparHtml(t.operacao) + (t.nomeOperacao.empty() ? "" : " · " + EscaparHtml(t.nomeOperacao)) +
           "</td><td>" + EscaparHtml(t.itemOrdem) + "</td><td class=\"n\">" + std::to_string(t.urgencia) + "</td></tr>";
    }
    h += "</tbody></table>";
    // cortado means the task list holds only its first part, so the page states how many tasks are
    // shown.
    if (filas->cortado) h += "<p>As primeiras " + std::to_string(filas->tarefas.size()) + " tarefas.</p>";
    h += "</section><section><h2>Itens retidos</h2><table id=\"retidos\"><thead><tr><th>Ordem</th><th>Item</th>"
         "<th>Motivo</th></tr></thead><tbody>";
    for (const auto& r : filas->retidos) {
      h += "<tr><td class=\"n\">" + std::to_string(r.ordem) + "</td><td class=\"n\">" + std::to_string(r.item) +
           "</td><td>" + EscaparHtml(r.motivo) + "</td></tr>";
    }
    h += "</tbody></table></section>";
  }
  h += "</main></body></html>\n";
  return h;
}

}  // namespace krx::host
