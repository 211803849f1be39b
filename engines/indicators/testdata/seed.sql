-- Seed rows of the order-indicators tests (plain SQLite, applied after schema/production.sql).
-- Company 1 processes only itself (its synchronisation flags are off), so company 2 lies outside the
-- company list. Machine types of company 1: 10 lathe (active), 11 milling (inactive), 20 outsourced
-- painting, 90 set-up stop reason, 91 maintenance stop reason.
INSERT INTO TEMPRESA (CODIGO, NOME, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE,
                      PMD_INDUSTRIAL)
VALUES (1, 'EMPRESA UM', 1, 0, 1, 0), (2, 'EMPRESA DOIS', 0, 0, 0, 0);

-- DDO off, crossing-time type 0 (takt estimate), confidence level 5 (factor 1.65).
INSERT INTO TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP, DDO_ATIVO, DDO_ATUALI_DT_NECESSIDADE, DDO_TP_TEMPO_ATRAVESSA,
                      DDO_NIVEL_CONFIANCA)
VALUES (1, 90, 0, 0, 0, 5);

INSERT INTO TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, INATIVO, MOTIVO_PARADA, SERVICO_TERCEIRO) VALUES
  (1, 10, 'TORNO', 0, 0, 0),
  (1, 11, 'FRESA', 1, 0, 0),
  (1, 20, 'PINTURA TERCEIRIZADA', 0, 0, 1),
  (1, 90, 'SETUP', 0, 1, 0),
  (1, 91, 'MANUTENCAO', 0, 1, 0),
  (2, 10, 'TORNO', 0, 0, 0);

INSERT INTO TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, INATIVO) VALUES (1, 100, 'TORNO 1', 10, 0);
