-- Seed rows of the OEE tests (plain SQLite, applied after schema/production.sql).
-- Company 1 processes only itself (its synchronisation flags are off); company 2 has a sensorised lathe
-- whose records never count. Machine types of company 1: 10 lathe and 11 milling (active, with sensorised
-- machines), 12 press (inactive), 90 set-up stop reason, 91 maintenance stop reason.
INSERT INTO TEMPRESA (CODIGO, NOME, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE)
VALUES (1, 'EMPRESA UM', 1, 0, 1), (2, 'EMPRESA DOIS', 0, 0, 0);

INSERT INTO TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP) VALUES (1, 90);

INSERT INTO TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, INATIVO, MOTIVO_PARADA) VALUES
  (1, 10, 'TORNO', 0, 0),
  (1, 11, 'FRESA', 0, 0),
  (1, 12, 'PRENSA', 1, 0),
  (1, 90, 'SETUP', 0, 1),
  (1, 91, 'MANUTENCAO', 0, 1),
  (2, 10, 'TORNO', 0, 0);

INSERT INTO TSENSOR (CODIGO, IDKRX, DESCRICAO, ATIVO) VALUES
  (1, 'M001', 'Sensor torno 01', 1),
  (2, 'M002', 'Sensor torno 02', 1),
  (3, 'M003', 'Sensor fresa 01', 1),
  (4, 'M004', 'Sensor prensa 01', 1),
  (5, 'M005', 'Sensor torno 03', 1),
  (6, 'M006', 'Sensor torno empresa 2', 1);

-- Sensorised and listed: 100, 101 (lathes), 110 (milling). Not listed: 102 (inactive), 111 (no sensor),
-- 120 (its type is inactive; listed as a machine but its type is not), 200 (company 2).
INSERT INTO TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, INATIVO, SENSORIZADA, COD_SENSOR) VALUES
  (1, 100, 'TORNO 01', 10, 0, 1, 1),
  (1, 101, 'TORNO 02', 10, 0, 1, 2),
  (1, 102, 'TORNO 03', 10, 1, 1, 5),
  (1, 110, 'FRESA 01', 11, 0, 1, 3),
  (1, 111, 'FRESA 02', 11, 0, 0, NULL),
  (1, 120, 'PRENSA 01', 12, 0, 1, 4),
  (2, 200, 'TORNO EMPRESA 2', 10, 0, 1, 6);
