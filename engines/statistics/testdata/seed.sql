-- Seed rows of the periodic-statistics tests (plain SQLite, applied after schema/production.sql).
-- Company 1 keeps machines, employees and customers in sync, so companies 1 and 2 are both in the company
-- list; company 3 has no row in TEMPRESA and lies outside it. Machine types of company 1: 10 lathe (active),
-- 11 milling (inactive), 90 set-up stop reason, 91 maintenance stop reason; company 2 has its own lathe type.
INSERT INTO TEMPRESA (CODIGO, NOME, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE,
                      PMD_INDUSTRIAL)
VALUES (1, 'EMPRESA UM', 1, 1, 1, 0), (2, 'EMPRESA DOIS', 0, 0, 0, 0);

INSERT INTO TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP) VALUES (1, 90), (2, 0);

INSERT INTO TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, INATIVO, MOTIVO_PARADA, SERVICO_TERCEIRO) VALUES
  (1, 10, 'TORNO', 0, 0, 0),
  (1, 11, 'FRESA', 1, 0, 0),
  (1, 90, 'SETUP', 0, 1, 0),
  (1, 91, 'MANUTENCAO', 0, 1, 0),
  (2, 10, 'TORNO', 0, 0, 0);

INSERT INTO TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, INATIVO) VALUES
  (1, 100, 'TORNO 1', 10, 0),
  (1, 101, 'FRESA 1', 11, 0),
  (2, 200, 'TORNO 2', 10, 0);

INSERT INTO TFUNCION (COD_EMPRESA, CODIGO, NOME) VALUES (1, 7, 'JOAO');
