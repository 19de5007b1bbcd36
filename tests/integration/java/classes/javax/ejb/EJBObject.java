package javax.ejb;

/** Test stub of the bean server's remote object interface. */
public interface EJBObject {
    EJBHome getEJBHome();
}
