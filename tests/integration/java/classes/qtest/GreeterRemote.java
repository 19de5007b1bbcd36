package qtest;

/** The remote interface of the naming tests' bean. */
public interface GreeterRemote extends javax.ejb.EJBObject {
    String greet(String name);
    int visits();
}
