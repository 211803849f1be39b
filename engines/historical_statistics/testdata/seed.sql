-- Seed rows of the historical-statistics tests (plain SQLite, applied after schema/production.sql).
-- Company 1 processes only itself. Machine types: 10 lathe (machines 100 and 101), 11 milling (inactive,
-- machine 102), 20 outsourced zinc plating, 90 set-up stop reason, 91 maintenance stop reason. One
-- outsourced-service sub-group 1/1. Queue configuration of the lathe: maximum 40 orders and 320 hours with
-- objectives 20 and 160.
INSERT INTO TEMPRESA (CODIGO, NOME, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE,
                      PMD_INDUSTRIAL)
VALUES (1, 'EMPRESA UM', 0, 0, 0, 0);

INSERT INTO TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP, DDO_ATIVO, DDO_CALCULA_AUTO_CFG_FILA, DDO_DEFINIR_NIV_CONF_AUTO,
                      DDO_CALC_AUTO_HR_FILAS, DDO_NIVEL_CONFIANCA, DDO_QTDE_DIAS_OBJ_FILA)
VALUES (1, 90, 1, 1, 1, 0, 4, 0);

INSERT INTO TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, INATIVO, MOTIVO_PARADA, SERVICO_TERCEIRO) VALUES
  (1, 10, 'TORNO', 0, 0, 0),
  (1, 11, 'FRESA', 1, 0, 0),
  (1, 20, 'ZINCAGEM', 0, 0, 1),
  (1, 90, 'SETUP', 0, 1, 0),
  (1, 91, 'MANUTENCAO', 0, 1, 0);

INSERT INTO TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, INATIVO) VALUES
  (1, 100, 'TORNO 1', 10, 0),
  (1, 101, 'TORNO 2', 10, 0),
  (1, 102, 'FRESA 1', 11, 1);

INSERT INTO TSUB_GRUPO_SERV_TER (COD_EMPRESA, COD_GRUPO_SERV_TER, CODIGO, DESCRICAO) VALUES (1, 1, 1, 'ZINCO BRANCO');

INSERT INTO TCFG_FILA_DDO (COD_EMPRESA, CODIGO, COD_TP_MAQU, NOME_TP_MAQU, SEQUENCIA, QTDE_MINIMA_OP_FILA,
                           QTDE_MINIMA_HRS_FILA, QTDE_MAXIMA_OP_FILA, QTDE_MAXIMA_HRS_FILA, QTDE_MAXIMA_OP_FILA_OBJ,
                           QTDE_MAXIMA_HRS_FILA_OBJ)
VALUES (1, 3, 10, 'TORNO', 2, 2, 16, 40, 320, 20, 160);
